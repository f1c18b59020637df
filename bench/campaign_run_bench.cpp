// Measures the campaign threads while every contact waits: the idle cost of ten running
// campaigns on the real clock, and how long one scan pass over a large campaign takes.
// Usage: campaign_run_bench [idle window seconds, default 120] [contacts for the pass timing, default 100000]
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/save_scheduler.h"
#include "base/user_prompts.h"
#include "checks/campaign_check.h"
#include "engine/campaign_control.h"
#include "engine/campaign_runner.h"
#include "engine/campaign_threads.h"
#include "engine/sender_rotation.h"
#include "engine/speed_profile.h"
#include "model/campaign.h"
#include "model/flow_node.h"
#include "support/workspace.h"

using namespace quorvel;
using namespace std::chrono;
using Seconds = duration<double>;

namespace {

// The log line a campaign thread writes after each scan pass begins with this prefix. Counting
// these lines is how the bench counts passes and sees that a pass has ended.
constexpr const char* kReady = "📋 Ready: ";

// Every question is answered no and every message is dropped, so the runner never waits on a user.
class SilentPrompts final : public UserPrompts {
 public:
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  void show_info(const std::string&, const std::string&) override {}
  void show_warning(const std::string&, const std::string&) override {}
  void show_error(const std::string&, const std::string&) override {}
};

// The services of a campaign runner with fakes at the edges: every delivery succeeds, the
// inbox check does nothing, the internet is always there.
struct Rig : testing::Workspace {
  // The workspace receives the clock passed in, so the same rig runs on the real clock or on a
  // virtual one. The rotation is built from the workspace's state, store and log.
  Rig(Clock& c, const std::filesystem::path& dir)
      : testing::Workspace({.folder = dir, .clock = &c}), clock(c), rotation(state, store, log, c) {
    // Aggregate initialisation fills the Services fields in declaration order. The last three
    // entries are the fake delivery, the inbox check and the internet check.
    CampaignRunner::Services services{
        state,
        store,
        saver,
        lists,
        log,
        clock,
        events,
        prompts,
        rotation,
        mode,
        control,
        threads,
        [](const Json&, const OutgoingMessage& message) {
          // The fake delivery reports success at both levels and carries the message's own ids
          // back unchanged.
          SendResult r;
          r.ok = true;
          r.smtp.ok = true;
          r.message_id = message.message_id;
          r.tracking_id = message.tracking_id;
          return r;
        },
        [](const std::shared_ptr<Campaign>&) { return InboxReads{}; },
        [] { return true; }};
    runner = std::make_unique<CampaignRunner>(std::move(services), 42);
    // This lock stays held until the constructor returns, so the account, its limit and the
    // template are added together.
    auto s = state.lock();
    s->sender_accounts.push_back(
        Json{{"email", "sender@example.com"}, {"smtp_server", "localhost"}, {"smtp_port", 587}});
    // The limit is keyed by the same address as the account pushed above, so the two strings must
    // match.
    s->account_limits["sender@example.com"] = 1000;
    s->templates.push_back(Json{{"name", "First"},
                                {"subject", "Hello {name}"},
                                {"body", "Hi {name}"},
                                {"attachments", Json::array()}});
  }

  // One step that waits 24 hours from the launch: nobody is due for a day.
  void add_campaign(const std::string& name, int contacts) {
    // The creation time comes from the rig's clock. On a virtual clock the 24-hour wait is
    // therefore counted in virtual time.
    auto c = std::make_shared<Campaign>(name, clock.now());
    auto s = state.lock();
    // edit takes the held lock, so contacts are written only under campaign_lock.
    CampaignData& d = c->edit(s);
    d.contacts.reserve(contacts);
    for (int i = 0; i < contacts; ++i) {
      const std::string email =
          "contact" + std::to_string(i) + "." + name + "@company" + std::to_string(i % 97) + ".example.com";
      d.contacts.push_back(
          Json{{"name", "Contact " + std::to_string(i)}, {"email", email}, {"company", "Company"}});
    }
    // This is the only node, and the campaign starts at it. The final 24.0 is the 24-hour wait
    // named above.
    d.flow_nodes.emplace("step_1", std::make_unique<StepNode>("step_1", 100, 100, "First", 24.0));
    d.start_node_id = "step_1";
    // The campaign is published in the map only after all its contacts are in, under the same
    // lock.
    s->campaigns.emplace(name, c);
  }

  // Counts kReady occurrences in the captured log from offset `from`. Passing an earlier text size
  // counts only the lines written since then. Searching again from at + 1 steps past each match,
  // so no match is counted twice.
  int ready_lines(size_t from = 0) {
    const std::string text = out.text();
    int n = 0;
    for (size_t at = text.find(kReady, from); at != std::string::npos; at = text.find(kReady, at + 1)) ++n;
    return n;
  }

  // Returns the last Ready line without its newline, or an empty string if none has been logged.
  // If that line has no newline yet, find gives npos and substr takes the rest of the text.
  std::string last_ready_line() {
    const std::string text = out.text();
    const size_t at = text.rfind(kReady);
    if (at == std::string::npos) return {};
    return text.substr(at, text.find('\n', at) - at);
  }

  // The rig does not own this clock, so the caller's clock must outlive the rig.
  Clock& clock;  // in place of the workspace's virtual one
  SilentPrompts prompts;
  SendingMode mode;
  SenderRotation rotation;
  // Every save the scheduler runs ends in store.save_data().
  SaveScheduler saver{[this] { store.save_data(); }};
  CampaignThreads threads{clock};
  // Members are built in declaration order, so threads and clock must be declared above this line.
  CampaignControl control{state, threads, clock};
  std::unique_ptr<CampaignRunner> runner;  // last: its threads end before the rest goes
};

// CPU seconds used by all threads of the process together.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The totals of one thread since it began, as read from /proc.
struct TaskStats {
  long voluntary = 0;
  long involuntary = 0;
  double cpu_seconds = 0;
};

// Per thread of this process, from /proc: context switches and time on a CPU.
std::map<int, TaskStats> task_stats() {
  std::map<int, TaskStats> result;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    // The entries under /proc/self/task are named by thread id.
    const int tid = std::atoi(entry.path().filename().c_str());
    TaskStats t;
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      // rfind at position 0 is a prefix test. The number is parsed just past the 24-character
      // label, and past 27 characters for the nonvoluntary one.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.voluntary = std::atol(line.c_str() + 24);
      if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) t.involuntary = std::atol(line.c_str() + 27);
    }
    std::ifstream schedstat(entry.path() / "schedstat");
    double ns = 0;
    // The first field of schedstat is the thread's time on a CPU in nanoseconds. If it cannot be
    // read, cpu_seconds stays 0.
    if (schedstat >> ns) t.cpu_seconds = ns / 1e9;
    result[tid] = t;
  }
  return result;
}

// On Linux ru_maxrss is in kilobytes, hence the divisions by 1024 when printing megabytes.
long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Runs ten campaigns of 1000 contacts on the real clock. It reports only what happens during
// window_seconds, after set-up has settled.
void idle_cost(double window_seconds) {
  constexpr int kCampaigns = 10;
  constexpr int kContacts = 1000;
  // The process id keeps the folders of runs started at the same time apart.
  const auto dir =
      std::filesystem::temp_directory_path() / ("quorvel-run-bench-idle-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    SystemClock clock;
    // The rig lives inside this block, so its threads have ended before the folder is removed
    // below.
    Rig rig(clock, dir);
    for (int c = 0; c < kCampaigns; ++c) rig.add_campaign("campaign" + std::to_string(c), kContacts);

    // Set-up: starts, every thread's first pass and the save they ask for, all before the window.
    const auto setup_began = steady_clock::now();
    for (int c = 0; c < kCampaigns; ++c) rig.runner->start_campaign("campaign" + std::to_string(c));
    // Pumps the dispatcher until at least kCampaigns Ready lines are in the log.
    while (rig.ready_lines() < kCampaigns) {
      rig.dispatcher.run_due();
      std::this_thread::sleep_for(milliseconds(5));
    }
    const double first_passes = Seconds(steady_clock::now() - setup_began).count();
    // Keeps pumping until no dispatcher task is pending and the store has written at least once,
    // so the first save falls before the window.
    while (rig.dispatcher.pending() > 0 || rig.store.writes() == 0) {
      rig.dispatcher.run_due();
      std::this_thread::sleep_for(milliseconds(20));
    }
    const double setup = Seconds(steady_clock::now() - setup_began).count();

    // Ready lines are counted only from this offset, so passes logged during set-up are left out.
    const size_t log_mark = rig.out.text().size();
    rusage ru_before{};
    getrusage(RUSAGE_SELF, &ru_before);
    const double cpu_before = process_cpu_seconds();
    const auto tasks_before = task_stats();
    const auto began = steady_clock::now();
    const auto end = began + duration_cast<steady_clock::duration>(Seconds(window_seconds));
    auto next = began;
    // Ticks sit on a fixed 100 ms grid counted from `began`, so a slow run_due does not shift
    // later ticks. A tick beyond `end` is not taken, which gives about 1200 ticks for a 120 s
    // window.
    while (true) {
      next += milliseconds(100);
      if (next > end) break;
      std::this_thread::sleep_until(next);
      rig.dispatcher.run_due();
    }
    // Sleeps out whatever is left, so the window is never shorter than asked.
    std::this_thread::sleep_until(end);
    const double wall = Seconds(steady_clock::now() - began).count();
    // The per-thread figures are read innermost, so the process figures include both reads.
    const auto tasks_after = task_stats();
    const double cpu = process_cpu_seconds() - cpu_before;
    rusage ru_after{};
    getrusage(RUSAGE_SELF, &ru_after);
    const int passes = rig.ready_lines(log_mark);

    TaskStats main_thread, campaign_threads;
    // On Linux the main thread's id equals the process id.
    const int main_tid = getpid();
    int threads = 0;
    for (const auto& [tid, after] : tasks_after) {
      const auto before_it = tasks_before.find(tid);
      // A thread started during the window has no before entry and is counted from zero.
      const TaskStats before = before_it == tasks_before.end() ? TaskStats{} : before_it->second;
      TaskStats& into = tid == main_tid ? main_thread : campaign_threads;
      into.voluntary += after.voluntary - before.voluntary;
      into.involuntary += after.involuntary - before.involuntary;
      into.cpu_seconds += after.cpu_seconds - before.cpu_seconds;
      // Every thread other than the main one is summed into campaign_threads and counted in
      // `threads`.
      if (tid != main_tid) ++threads;
    }
    // Scales window totals to one minute: a 120 s window gives a factor of 0.5.
    const double per_minute = 60.0 / wall;
    // CPU as a percentage of one core: 0.3 s over 120 s is 0.25 %.
    const double cpu_percent = cpu / wall * 100;

    std::printf("== Idle cost: %d running campaigns x %d waiting contacts, real clock ==\n", kCampaigns,
                kContacts);
    std::printf("set-up (excluded): starts + first passes %.3f s, with the first save %.3f s\n", first_passes,
                setup);
    std::printf("measured window:                 %.1f s, dispatcher pumped every 100 ms, %d other threads\n",
                wall, threads);
    std::printf(
        "process CPU:                     %.1f ms per minute = %.4f %% of one core (target < 0.5 %%: %s)\n",
        cpu * 1e3 * per_minute, cpu_percent, cpu_percent < 0.5 ? "met" : "NOT met");
    std::printf("  campaign threads:              %.1f ms per minute = %.4f %% of one core\n",
                campaign_threads.cpu_seconds * 1e3 * per_minute, campaign_threads.cpu_seconds / wall * 100);
    std::printf("  main thread (pump):            %.1f ms per minute = %.4f %% of one core\n",
                main_thread.cpu_seconds * 1e3 * per_minute, main_thread.cpu_seconds / wall * 100);
    std::printf("campaign passes (Ready lines):   %d = %.1f per minute (%.2f per campaign per minute)\n",
                passes, passes * per_minute, passes * per_minute / kCampaigns);
    std::printf("voluntary context switches:      %.1f per minute (process, getrusage)\n",
                (ru_after.ru_nvcsw - ru_before.ru_nvcsw) * per_minute);
    std::printf("  campaign threads:              %.1f per minute (%.2f per thread per minute)\n",
                campaign_threads.voluntary * per_minute,
                threads ? campaign_threads.voluntary * per_minute / threads : 0.0);
    std::printf("  main thread (pump):            %.1f per minute\n", main_thread.voluntary * per_minute);
    std::printf("involuntary context switches:    %.1f per minute (process)\n",
                (ru_after.ru_nivcsw - ru_before.ru_nivcsw) * per_minute);
    std::printf("peak RSS so far:                 %.1f MB\n", peak_rss_kb() / 1024.0);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
}

struct Stats {
  double min = 0, median = 0, max = 0;
};

// Sorts a copy. An empty input gives all zeros, and for an even count the median is the upper
// middle element.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v.front(), v[v.size() / 2], v.back()};
}

// Times scan passes over one large campaign on a virtual clock, so the bench alone decides when a
// pass falls due.
void pass_time(int contacts) {
  constexpr int kPasses = 7;
  constexpr int kSampledPasses = 3;
  const auto dir =
      std::filesystem::temp_directory_path() / ("quorvel-run-bench-pass-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    // The virtual clock starts at the present time truncated to microseconds and moves only when
    // advanced.
    VirtualClock clock(time_point_cast<microseconds>(system_clock::now()));
    Rig rig(clock, dir);
    const auto gen_began = steady_clock::now();
    rig.add_campaign("big", contacts);
    const double generate = Seconds(steady_clock::now() - gen_began).count();
    // Every pass should find no one ready, every contact waiting and none completed. Any other
    // last line is printed.
    const std::string expected =
        std::string(kReady) + "0, Waiting: " + std::to_string(contacts) + ", Completed: 0";

    // The thread has finished a pass once it sleeps again with one more Ready line logged.
    int passes_seen = 0;
    auto await_pass = [&](const std::function<void()>& meanwhile) {
      // A pass counts as done when exactly one thread sleeps on the clock and a Ready line beyond
      // those already seen has been logged.
      while (!(clock.sleeping() == 1 && rig.ready_lines() > passes_seen)) {
        if (meanwhile)
          meanwhile();
        else
          std::this_thread::sleep_for(milliseconds(1));
      }
      ++passes_seen;
      if (rig.last_ready_line() != expected)
        std::printf("unexpected pass result: %s (wanted %s)\n", rig.last_ready_line().c_str(),
                    expected.c_str());
    };

    const auto start_began = steady_clock::now();
    rig.runner->start_campaign("big");
    const double start_call = Seconds(steady_clock::now() - start_began).count();
    await_pass(nullptr);
    // The start call's own time is subtracted, so first_pass covers only the thread's set-up and
    // first pass.
    const double first_pass = Seconds(steady_clock::now() - start_began).count() - start_call;

    // The save the first pass asked for, out of the way before the timed passes.
    const auto save_began = steady_clock::now();
    // Moves the virtual clock 2000 ms through the dispatcher, so the save the first pass asked for
    // falls due and runs.
    rig.dispatcher.advance(clock, milliseconds(2000));
    const double save = Seconds(steady_clock::now() - save_began).count();
    const auto save_hold = rig.store.last_lock_hold();
    while (clock.sleeping() != 1) std::this_thread::sleep_for(milliseconds(1));

    // CPU time of the campaign thread too: the wall time depends on what else the machine runs.
    auto campaign_thread_cpu = [] {
      double total = 0;
      // Sums CPU over every thread except the main one, which includes any helper threads as well
      // as the campaign thread.
      for (const auto& [tid, t] : task_stats())
        if (tid != getpid()) total += t.cpu_seconds;
      return total;
    };
    std::vector<double> times, cpu_times;
    for (int i = 0; i < kPasses; ++i) {
      const double c0 = campaign_thread_cpu();
      const auto t0 = steady_clock::now();
      // Each 60 s of virtual time makes the next pass due. The loop waits for that pass, then
      // pumps whatever tasks it queued.
      clock.advance(seconds(60));
      await_pass(nullptr);
      times.push_back(Seconds(steady_clock::now() - t0).count());
      cpu_times.push_back(campaign_thread_cpu() - c0);
      rig.dispatcher.run_due();
    }

    // The longest wait for campaign_lock from the UI thread while a pass runs: about the
    // longest single hold of the lock by that pass.
    std::vector<double> waits, sampled_times;
    int samples = 0;
    for (int i = 0; i < kSampledPasses; ++i) {
      double longest = 0;
      const auto t0 = steady_clock::now();
      clock.advance(seconds(60));
      // While waiting, the main thread takes and releases the lock every 200 us and keeps the
      // longest wait. `samples` counts every try across all sampled passes.
      await_pass([&] {
        const auto w0 = steady_clock::now();
        { auto s = rig.state.lock(); }
        longest = std::max(longest, Seconds(steady_clock::now() - w0).count());
        ++samples;
        std::this_thread::sleep_for(microseconds(200));
      });
      // These passes are kept apart from `times` because the sampling competes with the pass for
      // the lock.
      sampled_times.push_back(Seconds(steady_clock::now() - t0).count());
      waits.push_back(longest);
      rig.dispatcher.run_due();
    }

    const Stats pass = stats(times);
    const Stats pass_cpu = stats(cpu_times);
    const Stats wait = stats(waits);
    const Stats sampled = stats(sampled_times);
    std::printf("\n== Pass time: one campaign x %d waiting contacts, virtual clock ==\n", contacts);
    std::printf("contacts generated in:           %.3f s\n", generate);
    std::printf("start_campaign (UI thread):      %.1f ms\n", start_call * 1e3);
    std::printf("first pass incl. thread set-up:  %.1f ms (creates the timelines)\n", first_pass * 1e3);
    if (rig.store.writes() > 0)
      std::printf(
          "first save (the saver's thread):   %.1f ms, campaign_lock held at most %.1f ms at a time\n",
          save * 1e3, save_hold.count() / 1e3);
    else
      std::printf("first save:                      did not run\n");
    std::printf(
        "one scan pass (%d passes):        min %.1f ms, median %.1f ms, max %.1f ms (%.2f us per contact)\n",
        kPasses, pass.min * 1e3, pass.median * 1e3, pass.max * 1e3, pass.median * 1e6 / contacts);
    std::printf(
        "  campaign thread CPU per pass:  min %.1f ms, median %.1f ms, max %.1f ms (%.2f us per contact)\n",
        pass_cpu.min * 1e3, pass_cpu.median * 1e3, pass_cpu.max * 1e3, pass_cpu.median * 1e6 / contacts);
    std::printf("  each pass, wall / CPU ms:     ");
    for (size_t i = 0; i < times.size(); ++i) std::printf(" %.0f/%.0f", times[i] * 1e3, cpu_times[i] * 1e3);
    std::printf("\n");
    std::printf(
        "campaign_lock wait from UI thread during a pass (%d passes, %d samples): longest min %.1f ms, "
        "median %.1f ms, max %.1f ms\n",
        kSampledPasses, samples, wait.min * 1e3, wait.median * 1e3, wait.max * 1e3);
    std::printf("  pass time while sampled:       median %.1f ms\n", sampled.median * 1e3);
    std::printf("peak RSS:                        %.1f MB\n", peak_rss_kb() / 1024.0);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  // atof and atoi give 0 for text that is not a number, and the check below rejects 0.
  const double window = argc > 1 ? std::atof(argv[1]) : 120.0;
  const int contacts = argc > 2 ? std::atoi(argv[2]) : 100000;
  if (window <= 0 || contacts <= 0) {
    std::fprintf(stderr, "usage: %s [idle window seconds] [contacts for the pass timing]\n", argv[0]);
    return 2;
  }
  // The idle run comes first. Each phase builds its own rig in its own temporary folder.
  idle_cost(window);
  pass_time(contacts);
  return 0;
}
