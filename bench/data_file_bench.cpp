// Generates a large workspace and measures the data file: load, full and incremental saves,
// how long a save holds campaign_lock, peak memory, and Python's json module on the same file.
// Usage: data_file_bench [folder] [campaigns] [contacts per campaign]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include "base/clock.h"
#include "model/send_journal.h"
#include "model/tracking_entry.h"
#include "support/workspace.h"

using namespace quorvel;
using Seconds = std::chrono::duration<double>;

namespace {

// Runs f once and returns its wall time in seconds on the steady clock, which never jumps when the
// system clock is set; whatever f computes is kept only through its side effects.
template <class F>
double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return Seconds(std::chrono::steady_clock::now() - t0).count();
}

// Builds the whole workspace under one lock: five senders, six templates with 2000-character
// bodies, and `campaigns` campaigns that share one four-node flow, each holding `contacts`
// contacts with all three steps sent. The defaults of 20 x 5000 give 100,000 contacts and 300,000
// step records.
void generate(AppState& state, int campaigns, int contacts, TimePoint now) {
  auto s = state.lock();
  for (int a = 0; a < 5; ++a) {
    const std::string email = "sender" + std::to_string(a) + "@example.com";
    s->sender_accounts.push_back(Json{{"email", email},
                                      {"smtp_server", "smtp.example.com"},
                                      {"smtp_port", 587},
                                      {"imap_server", "imap.example.com"},
                                      {"imap_port", 993}});
    // Every sender starts at a count of 12 against a limit of 100, reset date set to today in UTC.
    s->account_usage[email] = Json{{"count", 12}, {"last_reset", utc_date(now)}};
    s->account_limits[email] = 100;
    s->account_enabled[email] = true;
  }
  for (int t = 0; t < 6; ++t)
    s->templates.push_back(Json{{"name", "Template " + std::to_string(t)},
                                {"subject", "Hello {first_name}"},
                                {"body", std::string(2000, 'x')},
                                {"attachments", Json::array()},
                                {"alignment", "left"}});
  for (int c = 0; c < campaigns; ++c) {
    const std::string name = "Campaign " + std::to_string(c);
    auto campaign = std::make_shared<Campaign>(name, now);
    // edit takes the lock already held as s, so every change to this campaign's data happens
    // inside generate's single hold.
    auto& d = campaign->edit(s);
    // These strings key flow_nodes and must match the ids each node is constructed with, or
    // start_node_id and the connections would point at nothing.
    const char* ids[] = {"step_1", "cond_1", "step_2", "step_3"};
    auto s1 = std::make_unique<StepNode>("step_1", 100, 100, "Template 0", 0.0);
    s1->connections["next"] = "cond_1";
    auto c1 = std::make_unique<ConditionNode>("cond_1", 300, 100, "If replied");
    // YES is null, so a contact who replied leaves the flow here, while NO continues to step_2.
    c1->connections["YES"] = nullptr;
    c1->connections["NO"] = "step_2";
    auto s2 = std::make_unique<StepNode>("step_2", 500, 100,
                                         std::vector<std::string>{"Template 1", "Template 2"}, 48);
    s2->connections["next"] = "step_3";
    auto s3 = std::make_unique<StepNode>("step_3", 700, 100, "Template 3", 72);
    d.flow_nodes.insert({ids[0], std::move(s1)});
    d.flow_nodes.insert({ids[1], std::move(c1)});
    d.flow_nodes.insert({ids[2], std::move(s2)});
    d.flow_nodes.insert({ids[3], std::move(s3)});
    d.start_node_id = "step_1";
    d.contacts.reserve(contacts);
    for (int i = 0; i < contacts; ++i) {
      // Both i and c appear in the address, so addresses are unique across the whole workspace;
      // the company part cycles over 97 values, so with 5000 contacts each company recurs 51 or 52
      // times.
      const std::string addr = "first" + std::to_string(i) + ".last" + std::to_string(c) + "@company" +
                               std::to_string(i % 97) + ".example.com";
      // The accented name and city put non-ASCII UTF-8 into the file, which Python's dump below
      // writes as escapes because of ensure_ascii=True.
      d.contacts.push_back(Json{{"name", "Fírst" + std::to_string(i) + " Lâst"},
                                {"email", addr},
                                {"company", "Company " + std::to_string(i % 97) + " GmbH"},
                                {"title", "Head of Operations"},
                                {"city", "Zürich"}});
      Json entry = new_tracking_entry();
      // Contacts 0, 3, 6 and so on are marked opened, and the same contacts get opened_at and
      // open_source further down, keeping the three fields consistent.
      entry["opened"] = i % 3 == 0;
      // Each step's record as a delivery writes it: the message's ids, template, sender, subject;
      // the follow-ups answer the message before them.
      std::string previous;
      for (const char* step : {"step_1", "step_2", "step_3"}) {
        // The serial joins the campaign and contact numbers, so message and tracking ids never
        // repeat; for c = 2 and i = 7 it is "1002-4a2b-9c3d-100000007".
        const std::string serial = std::to_string(1000 + c) + "-4a2b-9c3d-" + std::to_string(100000000 + i);
        StepSend send;
        send.sent_at = isoformat_utc(now);
        send.template_name = "Template 1";
        send.template_id = "0d4e8c1a-7b2f-4c3d-9e5a-1f2b3c4d5e6f";
        send.sent_from = "maria.keller@northfield-analytics.example.com";
        send.message_id = std::string("<") + step + "-" + serial + "@northfield-analytics.example.com>";
        send.tracking_id = std::string(step) + "-6f1c9a2e-" + serial;
        send.subject = "Re: Weekly shipment reporting at Company " + std::to_string(i % 97) + " GmbH";
        // previous starts empty, so step_1 answers nothing, step_2 answers step_1's message id and
        // step_3 answers step_2's.
        send.in_reply_to = previous;
        previous = send.message_id;
        // Each step writes through a fresh TrackingEntryEdit on the same entry, and the last
        // set_latest_tracking_id call leaves step_3's tracking id as the latest.
        TrackingEntryEdit edit(entry);
        edit.record_step(step, send);
        edit.set_latest_tracking_id(send.tracking_id);
      }
      if (i % 3 == 0) {
        entry["opened_at"] = isoformat_utc(now);
        entry["open_source"] = "tracking_pixel";
      }
      // The entry is moved in, keyed by the address. Every contact is placed on step_3, the flow's
      // last step node, to match a timeline that lists all three steps as sent.
      d.email_tracking.put(addr, std::move(entry));
      d.contact_current_nodes.insert({addr, std::string("step_3")});
      ContactTimeline tl;
      tl.last_step_completed_at = now;
      tl.steps_sent.insert("step_1");
      tl.steps_sent.insert("step_2");
      tl.steps_sent.insert("step_3");
      d.contact_timelines.insert({addr, std::move(tl)});
    }
    // Inserted only after its data is complete, while s is still held, so no other lock holder
    // sees a half-built campaign.
    s->campaigns.insert({name, campaign});
  }
}

// Loads are timed on both sides alike: the first in a fresh process, as a start of the
// program loads, and one more in the same process after the first is dropped, into memory
// the process already has. Each figure is the median over several processes (five of ours,
// three of Python's, which take ten times as long): this machine's speed varies from one
// second to the next.
struct LoadFigures {
  // -1 stays in any figure that was not measured, as when a child or Python run fails to report.
  double seconds = -1;      // the first load in a fresh process
  double again = -1;        // one more in the same process
  double peak_mb = -1;      // the process's peak right after its first load
  double cpu_seconds = -1;  // of the first load, all threads
};

// Calls run `processes` times, then sorts each field on its own and takes element size / 2, so the
// four medians may come from different runs; with 5 runs that is index 2, with 3 runs index 1.
// processes must be at least 1. Failed runs count with their -1 values, which sort first.
template <class F>
LoadFigures median_of(int processes, F&& run) {
  std::vector<LoadFigures> runs;
  for (int i = 0; i < processes; ++i) runs.push_back(run());
  auto median = [&](double LoadFigures::*field) {
    std::vector<double> v;
    for (const LoadFigures& r : runs) v.push_back(r.*field);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(&LoadFigures::seconds), median(&LoadFigures::again), median(&LoadFigures::peak_mb),
          median(&LoadFigures::cpu_seconds)};
}

// Runs `script` with the data file and an output file as its arguments; what it wrote there.
std::string run_python(const std::filesystem::path& file, const std::string& script) {
  // The output file sits beside the data file and is removed first, so a result left by an earlier
  // run is never read back.
  const std::filesystem::path out = file.parent_path() / "python_figures.txt";
  std::filesystem::remove(out);
  // The script goes inside double quotes after -c, so the scripts must use only single quotes, as
  // both callers do.
  const std::string cmd = "/usr/bin/python3 -c \"" + script + "\" " + file.string() + " " + out.string();
  // A non-zero exit gives an empty string, which the callers' sscanf cannot parse, so their
  // figures stay -1.
  if (std::system(cmd.c_str()) != 0) return "";
  return testing::read_file(out);
}

// One Python process loads the file twice, dropping the first result before the second, mirroring
// load_only. ru_maxrss is read after the first load only and, on Linux, is in kilobytes, hence the
// division by 1024.
LoadFigures python_load(const std::filesystem::path& file) {
  const std::string figures = run_python(
      file,
      "import json,time,sys,resource\n"
      "t=time.perf_counter(); d=json.load(open(sys.argv[1])); first=time.perf_counter()-t\n"
      "peak=resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
      "d=None; t=time.perf_counter(); d=json.load(open(sys.argv[1])); again=time.perf_counter()-t\n"
      "open(sys.argv[2],'w').write('%f %f %d' % (first, again, peak))");
  LoadFigures f;
  long peak_kb = 0;
  // peak_mb is set only when all three numbers parse.
  if (std::sscanf(figures.c_str(), "%lf %lf %ld", &f.seconds, &f.again, &peak_kb) == 3)
    f.peak_mb = peak_kb / 1024.0;
  return f;
}

// Only json.dumps and the write to a side file are timed, not the load before them; the side file,
// named after the data file plus ".py", is deleted afterwards.
double python_dump(const std::filesystem::path& file) {
  const std::string figures = run_python(file,
                                         "import json,time,sys\n"
                                         "d=json.load(open(sys.argv[1]))\n"
                                         "t=time.perf_counter(); s=json.dumps(d, indent=2, "
                                         "ensure_ascii=True); open(sys.argv[1]+'.py','w').write(s)\n"
                                         "open(sys.argv[2],'w').write('%f' % (time.perf_counter()-t))");
  std::filesystem::remove(file.string() + ".py");
  double seconds = -1;
  return std::sscanf(figures.c_str(), "%lf", &seconds) == 1 ? seconds : -1;
}

// Runs this same binary in --load-only mode and reads its single output line in load_only's printf
// order: seconds, peak in KB, CPU seconds, second load. The binary path and folder are
// single-quoted for the shell. If popen fails or fewer than four numbers parse, peak_mb stays -1.
LoadFigures load_in_child(const char* self, const std::filesystem::path& dir) {
  const std::string cmd = std::string("'") + self + "' --load-only '" + dir.string() + "'";
  LoadFigures f;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    long peak_kb = 0;
    if (std::fscanf(p, "%lf %ld %lf %lf", &f.seconds, &peak_kb, &f.cpu_seconds, &f.again) == 4)
      f.peak_mb = peak_kb / 1024.0;
    ::pclose(p);
  }
  return f;
}

// The peak is read before the second load so it belongs to the first, and the campaigns are
// cleared in between so the second load refills memory the process already holds, as LoadFigures
// describes.
int load_only(const std::filesystem::path& dir) {
  SystemClock clock;
  testing::Workspace ws({.folder = dir, .clock = &clock});
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Sums user and system time across all threads; for 1 s + 500000 us user and 0 s + 700000 us
    // system it gives 1 + 1.2 = 2.2 s.
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  const double cpu_before = cpu();
  const double seconds = timed([&] { ws.store.load_data(); });
  const double cpu_seconds = cpu() - cpu_before;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  ws.state.lock()->campaigns.clear();
  const double again = timed([&] { ws.store.load_data(); });
  std::printf("%f %ld %f %f\n", seconds, usage.ru_maxrss, cpu_seconds, again);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode is handled before anything is generated, so a child process only loads.
  if (argc == 3 && std::string(argv[1]) == "--load-only") return load_only(argv[2]);
  const std::filesystem::path dir =
      argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "quorvel-bench";
  // atoi gives 0 for text that is not a number.
  const int campaigns = argc > 2 ? std::atoi(argv[2]) : 20;
  const int contacts = argc > 3 ? std::atoi(argv[3]) : 5000;
  std::filesystem::create_directories(dir);

  SystemClock clock;
  testing::Workspace ws({.folder = dir, .clock = &clock});
  const auto file = ws.store.data_file();

  {
    // Generated in a state of its own, gone before the load, so the peak memory is the load's.
    AppState generated;
    // writer is a second store over generated that saves to the same data file ws.store reads;
    // both are destroyed at the end of this block, before any load is measured.
    const auto writer = ws.open_store(generated);
    generate(generated, campaigns, contacts, clock.now());
    const double first = timed([&] { writer->save_data(); });
    std::printf("workspace: %d campaigns x %d contacts, file %.1f MB (written in %.3f s)\n", campaigns,
                contacts, std::filesystem::file_size(file) / 1e6, first);
  }

  // The bytes as first written, compared below with the file after ws.store loads and saves it
  // again.
  const std::string written = testing::read_file(file);
  const LoadFigures child = median_of(5, [&] { return load_in_child(argv[0], dir); });
  // This load fills ws.state, which the saves and the edit below all work on.
  const double load = timed([&] { ws.store.load_data(); });
  // The first save after a load serialises everything; full_hold is read straight after because
  // last_lock_hold reports only the latest save.
  const double full_save = timed([&] { ws.store.save_data(); });
  const bool identical = testing::read_file(file) == written;
  const auto full_hold = ws.store.last_lock_hold();
  const double unchanged_save = timed([&] { ws.store.save_data(); });
  {
    auto s = ws.state.lock();
    auto c = s->campaigns.begin()->second;
    auto& d = c->edit(s);
    // Marks one contact of the first campaign replied through edit, so the next save has exactly
    // one change to write.
    d.email_tracking.update(d.email_tracking.row(0).email, [](Json& entry) { entry["replied"] = true; });
  }
  const double one_contact_save = timed([&] { ws.store.save_data(); });
  const auto one_hold = ws.store.last_lock_hold();

  rusage usage{};
  // Taken before the Python runs; RUSAGE_SELF covers this process only, so its child processes
  // never count here.
  getrusage(RUSAGE_SELF, &usage);
  const LoadFigures py = median_of(3, [&] { return python_load(file); });
  const double py_load = py.seconds, py_dump = python_dump(file);

  // Ratios above 1 favour this program: a Python load of 3.0 s against 0.6 s here prints 5.0x.
  std::printf(
      "load, first in a fresh process: %.3f s (%.3f s CPU), peak memory %.0f MB (python json.load %.3f s,"
      " %.0f MB: %.1fx faster, %.0f %% of its memory)\n",
      child.seconds, child.cpu_seconds, child.peak_mb, py_load, py.peak_mb, py_load / child.seconds,
      100.0 * child.peak_mb / py.peak_mb);
  std::printf("load, again in the same process: %.3f s (python json.load %.3f s: %.1fx faster)\n",
              child.again, py.again, py.again / child.again);
  std::printf("loaded and saved again, byte-identical: %s\n", identical ? "yes" : "NO");
  std::printf("load, in this process:        %.3f s\n", load);
  std::printf("save, everything serialised:  %.3f s   (python json.dumps %.3f s, %.1fx)\n", full_save,
              py_dump, py_dump / full_save);
  std::printf("save, nothing changed:        %.3f s\n", unchanged_save);
  std::printf("save after one contact:       %.3f s   (%.1fx python)\n", one_contact_save,
              py_dump / one_contact_save);
  // last_lock_hold counts microseconds: divided by 1e3 here for milliseconds, and by 1e6 further
  // down for seconds.
  std::printf(
      "campaign_lock held by a save: %.1f ms after one contact changed, %.1f ms when all are serialised\n",
      one_hold.count() / 1e3, full_hold.count() / 1e3);
  std::printf("peak memory of this process, generation included: %.0f MB\n", usage.ru_maxrss / 1024.0);

  // Recording one send (the sender's count, the marker, the outcome): three whole-file saves
  // as before, against the journal, on the same workspace.
  {
    // The campaign and first contact are copied out under a short hold, so the timed loops can use
    // them without keeping the lock.
    std::shared_ptr<Campaign> campaign;
    std::string email;
    {
      auto s = ws.state.lock();
      campaign = s->campaigns.begin()->second;
      email = campaign->view(s).email_tracking.row(0).email;
    }
    const std::string sender = "sender0@example.com";
    using Clock = std::chrono::steady_clock;
    double longest_hold = 0;
    // One hold of campaign_lock that changes the contact or the count, timed.
    auto hold = [&](const std::function<uint64_t(const StateLock&)>& change) {
      const auto t0 = Clock::now();
      auto s = ws.state.lock();
      const uint64_t record = change(s);
      longest_hold = std::max(longest_hold, Seconds(Clock::now() - t0).count());
      return record;
    };
    // Writes a new "bench" value each call so every save or journal record has a real change;
    // returns 0 because it produces no journal record itself.
    auto mark = [&](const StateLock& s, int k) {
      campaign->edit(s).email_tracking.update(email, [&](Json& entry) { entry["bench"] = k; });
      return uint64_t{0};
    };

    // Three whole-file saves stand for one send, repeated three times, and the total is divided by
    // three for the cost per send.
    constexpr int kOldRuns = 3;
    double old_hold = 0;
    const double old_time = timed([&] {
                              for (int k = 0; k < kOldRuns; ++k)
                                for (int save = 0; save < 3; ++save) {
                                  hold([&](const StateLock& s) { return mark(s, k * 3 + save); });
                                  ws.store.save_data();
                                  old_hold = std::max(old_hold, ws.store.last_lock_hold().count() / 1e6);
                                }
                            }) /
                            kOldRuns;
    // Each save writes the whole file, so one send writes three file sizes.
    const double old_bytes = 3.0 * std::filesystem::file_size(file);

    constexpr int kNewRuns = 200;
    longest_hold = 0;
    const uint64_t appended = ws.store.journal().bytes_appended();
    const double new_time = timed([&] {
                              for (int k = 0; k < kNewRuns; ++k) {
                                hold([&](const StateLock& s) {
                                  // value falls back to 0 when "count" is missing; a count of 12
                                  // becomes 13.
                                  Json& usage = s->account_usage[sender];
                                  usage["count"] = usage.value("count", 0) + 1;
                                  return ws.store.journal_account_usage(s, sender);
                                });
                                ws.store.commit(hold([&](const StateLock& s) {
                                  mark(s, k);
                                  return ws.store.journal_contact(s, *campaign, email);
                                }));
                                ws.store.commit(hold([&](const StateLock& s) {
                                  // -k differs from k, so the two records of one send carry
                                  // different values; for k = 5 they are 5 and -5.
                                  mark(s, -k);
                                  return ws.store.journal_contact(s, *campaign, email);
                                }));
                              }
                            }) /
                            kNewRuns;
    // Bytes appended during the 200 sends, divided to give bytes per send.
    const double new_bytes = double(ws.store.journal().bytes_appended() - appended) / kNewRuns;
    std::printf(
        "\nrecording one send, three whole-file saves: %.1f ms, %.1f MB written, campaign_lock held up to "
        "%.1f ms\n",
        old_time * 1e3, old_bytes / 1e6, old_hold * 1e3);
    std::printf(
        "recording one send, journal:                %.2f ms, %.1f KB written, campaign_lock held up to %.3f "
        "ms\n",
        new_time * 1e3, new_bytes / 1e3, longest_hold * 1e3);

    // Loading with a journal of 10,000 records against loading right after a save.
    ws.store.save_data();
    // Each call builds a fresh state and store over the same folder and times only the load from
    // disk; both are destroyed on return.
    auto load_fresh = [&] {
      AppState fresh;
      const auto store = ws.open_store(fresh);
      return timed([&] { store->load_data(); });
    };
    const double plain_load = load_fresh();
    uint64_t last = 0;
    // Ten thousand records for the same contact, and only the number of the last is passed to
    // commit.
    for (int k = 0; k < 10000; ++k) {
      last = hold([&](const StateLock& s) {
        mark(s, k);
        return ws.store.journal_contact(s, *campaign, email);
      });
    }
    ws.store.commit(last);
    const double journal_load = load_fresh();
    // %+ prints the sign; 0.50 s and 0.55 s give +10.0 %.
    std::printf("load right after a save: %.3f s; with 10,000 journal records: %.3f s (%+.1f %%)\n",
                plain_load, journal_load, (journal_load / plain_load - 1) * 100);
  }
  return 0;
}
