// How long the control panel's refresh keeps the UI thread from its event loop, with large
// campaigns that other threads keep changing and saving.
// Usage: control_refresh_bench [campaigns, default 50] [contacts each, default 10000]
//                              [refreshes per phase, default 30] [writer threads, default 4]
//                              [ms between a writer's changes, default 20] [churn threads, default 1]
// Phase "quiet": nothing changes between refreshes (the metrics come from the cache).
// Phase "busy": writer threads change a contact under campaign_lock and save the data file after
// each change, as a campaign thread does after each send; churn threads change a contact of a
// random campaign every millisecond without saving, so most campaigns change between refreshes.
// A 1 ms timer on the UI thread records the longest gap of the event loop during each refresh.
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/app_core.h"
#include "core/qt_dispatcher.h"
#include "gui/common/theme.h"
#include "gui/panels/control_panel.h"
#include "gui/shell/window_services.h"
#include "model/campaign.h"
#include "model/flow_node.h"
#include "model/null_secret_store.h"

using namespace quorvel;
using namespace std::chrono;
using Ms = duration<double, std::milli>;

namespace {

double ms(nanoseconds d) {
  return Ms(d).count();
}

// Returns 0 for an empty input. For an even count the median is the upper middle element.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double max_of(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Fill and both kinds of thread use this scheme, so a campaign number and an index find the entry
// fill created.
std::string email_of(int campaign, int contact) {
  return "person" + std::to_string(contact) + "@c" + std::to_string(campaign) + ".example.org";
}

// The fixed seed 7 produces the same data on every run.
void fill(AppState& state, int campaigns, int contacts, TimePoint now) {
  std::mt19937 random(7);
  for (int c = 0; c < campaigns; ++c) {
    // Names are numbered from 1000, so the first is "Campaign 1000".
    const std::string name = "Campaign " + std::to_string(1000 + c);
    auto campaign = std::make_shared<Campaign>(name, now);
    const auto lock = state.lock();
    CampaignData& d = campaign->edit(lock);
    // Each campaign gets three step nodes and one condition node. It starts at s1 and is stopped.
    for (const char* id : {"s1", "s2", "s3"})
      d.flow_nodes.insert({id, std::make_unique<StepNode>(id, 0, 0, "T")});
    d.flow_nodes.insert({"k1", std::make_unique<ConditionNode>("k1", 0, 0, "If replied")});
    d.start_node_id = "s1";
    d.status = "Stopped";
    d.contacts.reserve(contacts);
    for (int i = 0; i < contacts; ++i) {
      const std::string email = email_of(c, i);
      d.contacts.push_back(
          Json{{"name", "Person " + std::to_string(i)}, {"email", email}, {"company", "Example"}});
      Json entry = new_tracking_entry();
      // Each contact has 0 to 3 steps sent, recorded as s1 up to s<sent>.
      const int sent = static_cast<int>(random() % 4);
      for (int s = 1; s <= sent; ++s)
        entry["steps"]["s" + std::to_string(s)] =
            Json{{"sent_at", "2026-03-10T12:00:00Z"}, {"status", "sent"}};
      // A contact can be opened only after a send and can reply only after two sends.
      entry["opened"] = sent > 0 && random() % 3 == 0;
      entry["replied"] = sent > 1 && random() % 10 == 0;
      entry["bounced"] = random() % 50 == 0;
      d.email_tracking.put(email, std::move(entry));
      // The current node is the step after the last one sent, capped at s3: 0 sent gives s1, 2 or
      // 3 sent give s3.
      d.contact_current_nodes.insert({email, std::string("s" + std::to_string(std::min(sent + 1, 3)))});
    }
    // Campaigns 0, 10, 20 and so on get a start scheduled 24 hours ahead.
    if (c % 10 == 0) {
      d.schedule_enabled = true;
      d.scheduled_start = now + hours{24};
    }
    lock->campaigns.insert({name, campaign});
    if (c == 0) lock->active_campaign = name;
  }
}

// One vector per measured quantity, with one entry per recorded refresh.
struct PhaseFigures {
  std::vector<double> stall, total, busy, slice, stalled_check, paint, lock_wait, lock_hold, longest_hold,
      recomputed;
};

void print_phase(const char* name, const PhaseFigures& f) {
  std::printf("\n== %s: %zu refreshes\n", name, f.stall.size());
  const auto row = [](const char* what, const std::vector<double>& v) {
    std::printf("  %-44s median %8.2f   max %8.2f\n", what, median(v), max_of(v));
  };
  row("longest UI stall during a refresh (ms)", f.stall);
  // Counts the refreshes whose longest UI gap exceeded 50 ms.
  std::printf(
      "  %-44s %zu of %zu\n", "refreshes with a stall over 50 ms",
      static_cast<size_t>(std::count_if(f.stall.begin(), f.stall.end(), [](double v) { return v > 50; })),
      f.stall.size());
  row("refresh, request to painted (ms)", f.total);
  row("  of it on the UI thread (ms)", f.busy);
  row("  longest single stretch on the UI thread (ms)", f.slice);
  row("  stalled-campaign check (ms)", f.stalled_check);
  row("  painting the table (ms)", f.paint);
  row("  reader thread: waiting for campaign_lock (ms)", f.lock_wait);
  row("  reader thread: holding campaign_lock (ms)", f.lock_hold);
  row("  reader thread: longest single hold (ms)", f.longest_hold);
  row("  campaigns recomputed", f.recomputed);
}

}  // namespace

int main(int argc, char** argv) {
  const int campaigns = argc > 1 ? std::atoi(argv[1]) : 50;
  const int contacts = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int refreshes = argc > 3 ? std::atoi(argv[3]) : 30;
  const int writers = argc > 4 ? std::atoi(argv[4]) : 4;
  const int writer_pause_ms = argc > 5 ? std::atoi(argv[5]) : 20;
  const int churners = argc > 6 ? std::atoi(argv[6]) : 1;

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt sees only the program name, so it never parses the bench's own arguments.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);

  const auto dir =
      std::filesystem::temp_directory_path() / ("control_refresh_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  SystemClock clock;
  QtDispatcher dispatcher;
  NullSecretStore secrets;
  std::ostringstream out;
  std::vector<double> save_holds, save_times;
  std::mutex save_figures_mutex;
  {
    // The core lives inside this block, so it is destroyed before the folder is removed.
    AppCore core(clock, dispatcher, secrets, out, AppPaths{dir, dir, dir / "config", {}});
    std::printf(
        "%d campaigns x %d contacts, 3 steps each; %d writer thread(s), %d ms between changes; %d churn "
        "thread(s)\n",
        campaigns, contacts, writers, writer_pause_ms, churners);
    auto started = steady_clock::now();
    fill(core.state(), campaigns, contacts, clock.now());
    std::printf("filled in %.0f ms\n", ms(steady_clock::now() - started));
    started = steady_clock::now();
    // The first save is timed on its own, before the panel or any other thread exists.
    core.data().save_data();
    std::printf("first save of the data file: %.0f ms (campaign_lock held %.1f ms)\n",
                ms(steady_clock::now() - started), core.data().last_lock_hold().count() / 1000.0);

    apply_application_theme(app);
    started = steady_clock::now();
    ControlPanel panel(control_panel_services(core));
    panel.resize(1200, 800);
    panel.show();
    std::printf("panel built: %.1f ms\n", ms(steady_clock::now() - started));
    while (panel.refresh_count() == 0) QCoreApplication::processEvents();
    const ControlPanel::RefreshStats cold = panel.last_refresh_stats();
    std::printf(
        "first fill (every campaign computed): %.1f ms until painted, %.1f ms of it on the UI thread, "
        "longest stretch %.1f ms; reader held campaign_lock %.1f ms in all, %.1f ms at most\n",
        ms(cold.total), ms(cold.busy), ms(cold.longest_slice), ms(cold.read.lock_hold),
        ms(cold.read.longest_hold));

    std::atomic<bool> stop_writers{false};
    std::atomic<long> changes{0}, saves{0}, churned{0};
    std::vector<std::thread> writer_threads;
    // Called only from the pulse handler when the quiet phase ends.
    const auto start_writers = [&] {
      for (int w = 0; w < churners; ++w)
        writer_threads.emplace_back([&, w] {
          std::mt19937 random(200 + w);
          // Each thread takes one snapshot of the campaign list and picks from it from then on.
          const auto list = core.state().lock()->campaign_list();
          while (!stop_writers) {
            const size_t index = random() % list.size();
            {
              const auto lock = core.state().lock();
              const bool replied = random() % 2 == 0;
              // Changes one contact under the lock and never saves.
              list[index]->edit(lock).email_tracking.update(
                  email_of(static_cast<int>(index), static_cast<int>(random() % contacts)),
                  [&](Json& entry) { entry["replied"] = replied; });
            }
            ++churned;
            std::this_thread::sleep_for(milliseconds(1));
          }
        });
      for (int w = 0; w < writers; ++w)
        writer_threads.emplace_back([&, w] {
          std::mt19937 random(100 + w);
          const auto list = core.state().lock()->campaign_list();
          while (!stop_writers) {
            // A reference into the snapshot, so its position can be recovered below.
            const auto& campaign = list[random() % list.size()];
            const int contact = static_cast<int>(random() % contacts);
            {
              const auto lock = core.state().lock();
              CampaignData& d = campaign->edit(lock);
              const std::string step = "s" + std::to_string(1 + random() % 3);
              const bool opened = random() % 2 == 0;
              d.email_tracking.update(
                  email_of(static_cast<int>(&campaign - list.data()), contact), [&](Json& entry) {
                    entry["steps"][step] = Json{{"sent_at", "2026-03-10T13:00:00Z"}, {"status", "sent"}};
                    entry["opened"] = opened;
                  });
              d.status = "Running";
            }
            ++changes;
            const auto save_started = steady_clock::now();
            // The save runs after the block above has released the lock.
            core.data().save_data();
            const double took = ms(steady_clock::now() - save_started);
            ++saves;
            {
              // Several writer threads push into these shared vectors.
              std::lock_guard guard(save_figures_mutex);
              save_times.push_back(took);
              save_holds.push_back(core.data().last_lock_hold().count() / 1000.0);
            }
            std::this_thread::sleep_for(milliseconds(writer_pause_ms));
          }
        });
    };

    // phases[0] is quiet and phases[1] is busy. A phase value of 2 means both are done.
    PhaseFigures phases[2];
    int phase = 0;
    int done_in_phase = 0;
    // The cold fill is already counted, so only refreshes requested by the driver are recorded.
    int seen = panel.refresh_count();
    bool waiting = false;

    // The event loop's pulse; it also closes the window of a refresh once it is painted.
    auto last_tick = steady_clock::now();
    nanoseconds window_max{0};
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
      const auto now = steady_clock::now();
      // window_max keeps the longest gap between ticks since the driver's request. A gap is time
      // during which the event loop could not run.
      window_max = std::max<nanoseconds>(window_max, now - last_tick);
      last_tick = now;
      // Nothing is recorded until a requested refresh has completed.
      if (!waiting || panel.refresh_count() == seen) return;
      seen = panel.refresh_count();
      waiting = false;
      const ControlPanel::RefreshStats& s = panel.last_refresh_stats();
      PhaseFigures& f = phases[phase];
      f.stall.push_back(ms(window_max));
      f.total.push_back(ms(s.total));
      f.busy.push_back(ms(s.busy));
      f.slice.push_back(ms(s.longest_slice));
      f.stalled_check.push_back(ms(s.stalled_check));
      f.paint.push_back(ms(s.paint));
      f.lock_wait.push_back(ms(s.read.lock_wait));
      f.lock_hold.push_back(ms(s.read.lock_hold));
      f.longest_hold.push_back(ms(s.read.longest_hold));
      f.recomputed.push_back(s.read.recomputed);
      // After `refreshes` records the phase advances. The end of the quiet phase starts the
      // writers, and the end of the busy phase quits the loop.
      if (++done_in_phase < refreshes) return;
      done_in_phase = 0;
      if (++phase == 2)
        app.quit();
      else
        start_writers();
    });
    pulse.start(1);

    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
      // A new refresh is requested only once the last one is recorded, so refreshes never overlap.
      // At most one is requested every 150 ms.
      if (waiting || phase == 2) return;
      // Measure from the moment of the request.
      window_max = nanoseconds{0};
      last_tick = steady_clock::now();
      waiting = true;
      panel.refresh_campaigns_control();
    });
    driver.start(150);
    app.exec();
    // The writers stop and are joined after the loop ends, while the core they use still exists.
    stop_writers = true;
    for (auto& t : writer_threads) t.join();

    print_phase("quiet (no changes)", phases[0]);
    print_phase("busy (writers change and save)", phases[1]);
    std::printf("\nchurn: %ld changes\n", churned.load());
    std::printf(
        "writers: %ld changes, %ld saves; a save took median %.1f ms, max %.1f ms; "
        "held campaign_lock median %.1f ms, max %.1f ms\n",
        changes.load(), saves.load(), median(save_times), max_of(save_times), median(save_holds),
        max_of(save_holds));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
