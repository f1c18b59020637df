// The Contacts tab with a large campaign: filling the grid, a repaint, a scroll step, a search
// over every cell, a Status refresh and a Save, each timed; for the holds of campaign_lock, a
// probe thread takes the lock over and over and reports the longest wait (what a campaign
// thread would wait). Peak memory at the end.
// Usage: contacts_tab_bench [contacts, default 100000]
#include <sys/resource.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "base/save_scheduler.h"
#include "bench_timing.h"
#include "core/app_paths.h"
#include "gui/common/file_dialogs.h"
#include "gui/editors/contacts_tab.h"
#include "gui/editors/spreadsheet_grid.h"
#include "model/campaign.h"
#include "support/test_support.h"
#include "support/workspace.h"

using namespace quorvel;
using namespace std::chrono;
using Ms = duration<double, std::milli>;

namespace {

// Both dialogs always return an empty path.
class NoFiles final : public FileDialogs {
 public:
  std::string save_file(QWidget*, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {
    return {};
  }
  std::string open_file(QWidget*, const std::string&, const std::string&) override { return {}; }
};

// The longest wait for campaign_lock while `work` runs, and how long `work` took.
bench::Timed timed(AppState& state, const std::function<void()>& work) {
  return bench::timed_with_probe(state, work);
}

}  // namespace

int main(int argc, char** argv) {
  // Set before QApplication is built, so no display is needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Text that is not a number gives 0 contacts. There is no check for that here.
  const int contacts = argc > 1 ? std::atoi(argv[1]) : 100000;

  testing::Workspace ws;
  testing::ScriptedPrompts prompts;
  NoFiles files;
  SaveScheduler saver{[&] { ws.store.save_data(); }};
  const AppPaths paths{ws.dir, ws.dir, ws.dir / "config", {}};
  EditorServices services{.state = ws.state,
                          .lists = ws.lists,
                          .log = ws.log,
                          .events = ws.events,
                          .prompts = prompts,
                          .files = files,
                          .file_system = FileSystem::local(),
                          .saver = saver,
                          .clock = ws.clock,
                          .paths = paths};
  {
    auto campaign = std::make_shared<Campaign>("Big", ws.clock.now());
    std::vector<Json> list;
    list.reserve(contacts);
    // The lock is held through all of the generation and released at the end of the block, before
    // the tab is built.
    auto s = ws.state.lock();
    CampaignData& d = campaign->edit(s);
    for (int i = 0; i < contacts; ++i) {
      const std::string email = "person" + std::to_string(i) + "@example.org";
      list.push_back(Json{{"name", "Person " + std::to_string(i)},
                          {"email", email},
                          {"company", "Company " + std::to_string(i % 997)},
                          {"phone", "+49 151 " + std::to_string(1000000 + i)},
                          {"notes", "Met at the fair, wants a call back in spring"}});
      // Every third contact gets a tracking entry, and of those the even indices are marked
      // opened: 0 is opened, 3 is not, 6 is.
      if (i % 3 == 0) {
        Json entry = new_tracking_entry();
        entry["opened"] = i % 2 == 0;
        d.email_tracking.put(email, entry);
      }
    }
    // The contacts are assigned in one call from the finished list, not pushed one at a time.
    d.contacts.assign(list);
    s->campaigns.insert_or_assign("Big", campaign);
    s->active_campaign = "Big";
  }

  ContactsTab* tab = nullptr;
  // The tab is built inside the probe window, so any hold of campaign_lock by its constructor
  // shows in the wait.
  const bench::Timed build = timed(ws.state, [&] { tab = new ContactsTab(services); });
  tab->resize(1400, 900);
  tab->show();
  QApplication::processEvents();
  SpreadsheetGrid& grid = *tab->grid();
  std::printf("contacts: %d, grid rows: %d\n", contacts, grid.row_count());
  std::printf("build the tab and fill the grid: %.1f ms (longest wait for campaign_lock %.1f ms)\n", build.ms,
              build.longest_wait_ms);
  const bench::Timed reload = timed(ws.state, [&] { tab->ss_load_from_campaign(); });
  std::printf("reload from the campaign:        %.1f ms (longest wait for campaign_lock %.1f ms)\n",
              reload.ms, reload.longest_wait_ms);

  auto repaint_ms = [&] {
    const auto t0 = steady_clock::now();
    grid.sheet()->repaint();
    return Ms(steady_clock::now() - t0).count();
  };
  // One repaint runs before the loop, so its first-time cost is left out of the worst of 20.
  repaint_ms();
  double worst = 0;
  for (int i = 0; i < 20; ++i) worst = std::max(worst, repaint_ms());
  std::printf("repaint of the visible sheet:    %.2f ms (worst of 20)\n", worst);
  double scroll_worst = 0;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = steady_clock::now();
    grid.on_mousewheel(-120);
    grid.sheet()->repaint();
    scroll_worst = std::max(scroll_worst, Ms(steady_clock::now() - t0).count());
  }
  std::printf("wheel step + repaint:            %.2f ms (worst of 20)\n", scroll_worst);

  // The search text goes into the box before search() runs.
  grid.search_box()->setText("person 9999");
  const auto s0 = steady_clock::now();
  grid.search();
  std::printf("search over all cells:           %.1f ms (%zu results)\n",
              Ms(steady_clock::now() - s0).count(), grid.search_results().size());

  const bench::Timed status = timed(ws.state, [&] { tab->ss_refresh_status_column(); });
  std::printf("status refresh:                  %.1f ms (longest wait for campaign_lock %.1f ms)\n",
              status.ms, status.longest_wait_ms);

  // One cell is changed first, so the save has an edit to write back.
  grid.set_cell(5, 2, "Changed Inc.");
  const bench::Timed save = timed(ws.state, [&] { tab->ss_save_to_campaign(); });
  std::printf("save to the campaign:            %.1f ms (longest wait for campaign_lock %.1f ms)\n", save.ms,
              save.longest_wait_ms);
  // Runs any pending save before the process ends.
  saver.flush();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory:            %.0f MB\n", usage.ru_maxrss / 1024.0);
  // The tab is deleted before the objects its services refer to go out of scope.
  delete tab;
  return 0;
}
