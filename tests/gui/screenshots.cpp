// Draws the splash, the main window with three campaigns (running, scheduled, stopped), the same
// with the campaign selector open, the New Campaign dialog, a campaign's settings dialog, the
// Settings tab, the editor tabs (accounts, contacts, a template, a ten-node flow), the check results
// window, the replied manager, the test e-mail dialog and the health check (against our tracking service,
// started here) into PNG files, for reviewing the look. The main window shows every control of the theme:
// ticked and unticked boxes, the selected sending mode, a ticked and a selected row, disabled buttons,
// progress bars and scroll bars. Run under a display (scripts/screenshots.sh starts one): screenshots <output
// folder>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "base/clock.h"
#include "base/time_utils.h"
#include "core/app_core.h"
#include "gui/common/file_dialogs.h"
#include "gui/editors/account_settings_window.h"
#include "gui/editors/accounts_tab.h"
#include "gui/editors/contacts_tab.h"
#include "gui/editors/flow_canvas.h"
#include "gui/editors/flow_tab.h"
#include "gui/editors/spreadsheet_grid.h"
#include "gui/editors/template_body_edit.h"
#include "gui/editors/template_editor.h"
#include "gui/panels/check_results_window.h"
#include "gui/panels/control_panel.h"
#include "gui/panels/replied_manager.h"
#include "gui/panels/schedule_dialog.h"
#include "gui/panels/settings_tab.h"
#include "gui/panels/test_email_dialog.h"
#include "gui/shell/application.h"
#include "gui/shell/main_window.h"
#include "gui/shell/splash_screen.h"
#include "gui/shell/window_services.h"
#include "model/json.h"
#include "support/manual_dispatcher.h"
#include "support/test_support.h"
#include "support/tracker_process.h"

namespace {

using namespace quorvel;
using namespace std::chrono_literals;

// Three-node flow shared by the campaigns campaign() builds: step_1 leads to the condition cond_1,
// whose NO exit goes to step_2 and whose YES exit is null, and step_2 has no exits.
Json flow() {
  Json nodes = Json::object();
  nodes["step_1"] = {{"node_type", "step"},
                     {"x", 100},
                     {"y", 80},
                     {"connections", {{"next", "cond_1"}}},
                     {"template", "Intro"},
                     {"templates", {"Intro"}},
                     {"wait_hours", 48},
                     {"condition_type", ""}};
  nodes["cond_1"] = {{"node_type", "condition"},
                     {"x", 300},
                     {"y", 80},
                     {"connections", {{"YES", nullptr}, {"NO", "step_2"}}},
                     {"template", ""},
                     {"templates", Json::array()},
                     {"wait_hours", 0},
                     {"condition_type", "If replied"}};
  nodes["step_2"] = {{"node_type", "step"},
                     {"x", 500},
                     {"y", 80},
                     {"connections", Json::object()},
                     {"template", "Follow-up"},
                     {"templates", {"Follow-up"}},
                     {"wait_hours", 72},
                     {"condition_type", ""}};
  return nodes;
}

// `sent` of `count` contacts got the first step at `sent_at`; some opened, replied or bounced.
Json campaign(int count, int sent, TimePoint sent_at, const std::string& status) {
  Json c = Json::object();
  Json contacts = Json::array(), tracking = Json::object(), current = Json::object(),
       timelines = Json::object();
  // Contact i got the first step only when i < sent; among those, multiples of 3 opened, multiples
  // of 7 replied and contact 5 bounced. With 40 of 40 sent that gives 14 opened (0, 3, ... 39), 6
  // replied (0, 7, ... 35) and one bounce.
  for (int i = 0; i < count; ++i) {
    const std::string email = "contact" + std::to_string(i) + "@example.org";
    contacts.push_back({{"name", "Contact " + std::to_string(i)}, {"email", email}});
    const bool got_first = i < sent;
    Json steps = Json::object();
    if (got_first)
      steps["step_1"] = {{"sent_at", isoformat_utc(sent_at)}, {"status", "sent"}, {"template", "Intro"}};
    tracking[email] = {{"opened", got_first && i % 3 == 0},
                       {"replied", got_first && i % 7 == 0},
                       {"bounced", got_first && i == 5},
                       {"steps", steps}};
    // Contacts that got step_1 wait at cond_1; the rest are still at step_1, and their timeline
    // has no completion time and no steps sent.
    current[email] = got_first ? Json("cond_1") : Json("step_1");
    timelines[email] = {{"last_step_completed_at", got_first ? Json(isoformat_utc(sent_at)) : Json(nullptr)},
                        {"steps_sent", got_first ? Json{"step_1"} : Json::array()}};
  }
  c["contacts"] = contacts;
  c["flow_nodes"] = flow();
  c["start_node_id"] = "step_1";
  c["email_tracking"] = tracking;
  c["contact_current_nodes"] = current;
  c["contact_timelines"] = timelines;
  c["status"] = status;
  return c;
}

// A stopped campaign with a ten-node sequence, its contacts spread over the steps.
Json sequence_campaign(TimePoint sent_at) {
  // Builds a step node; each step sends one template, named both as template and as the single
  // entry of templates.
  const auto step = [](double x, double y, const char* tmpl, double wait, Json exits) {
    return Json{{"node_type", "step"},
                {"x", x},
                {"y", y},
                {"connections", std::move(exits)},
                {"template", tmpl},
                {"templates", {tmpl}},
                {"wait_hours", wait},
                {"condition_type", ""}};
  };
  const auto cond = [](double x, double y, const char* type, Json exits) {
    return Json{{"node_type", "condition"},
                {"x", x},
                {"y", y},
                {"connections", std::move(exits)},
                {"template", ""},
                {"templates", Json::array()},
                {"wait_hours", 0},
                {"condition_type", type}};
  };
  // Node ids equal their display names, and the x and y values place them on the flow canvas.
  Json nodes = Json::object();
  nodes["Intro"] = step(60, 40, "Intro", 48, {{"next", "Opened?"}});
  nodes["Opened?"] = cond(70, 250, "If opened", {{"YES", "Offer"}, {"NO", "Resend"}});
  nodes["Offer"] = step(320, 150, "Offer", 72, {{"next", "Replied?"}});
  nodes["Resend"] = step(320, 350, "Intro again", 48, {{"next", "Replied again?"}});
  nodes["Replied?"] = cond(560, 160, "If replied", {{"YES", "Thanks"}, {"NO", "Nudge"}});
  nodes["Replied again?"] = cond(560, 360, "If replied", {{"YES", "Thanks"}, {"NO", "Last call"}});
  nodes["Thanks"] = step(800, 40, "Thanks", 24, Json::object());
  nodes["Nudge"] = step(800, 240, "Follow-up", 96, {{"next", "Last call"}});
  nodes["Last call"] = step(800, 400, "Last call", 120, {{"next", "Close"}});
  nodes["Close"] = step(1040, 400, "Goodbye", 24, Json::object());
  Json c = Json::object();
  Json contacts = Json::array(), tracking = Json::object();
  // Every lead got Intro; leads with i % 3 != 0 opened and got Offer, the others Resend. Even
  // leads also got a third step: Thanks if i % 5 == 0, else Nudge if opened, else Last call. For i
  // = 4: Intro, Offer, Nudge; for i = 0: Intro, Resend, Thanks; i = 3 stops after Resend.
  for (int i = 0; i < 120; ++i) {
    const std::string email = "lead" + std::to_string(i) + "@example.org";
    contacts.push_back({{"name", "Lead " + std::to_string(i)}, {"email", email}});
    Json steps = Json::object();
    const auto sent = [&](const char* id) {
      steps[id] = {{"sent_at", isoformat_utc(sent_at)}, {"status", "sent"}, {"template", id}};
    };
    sent("Intro");
    const bool opened = i % 3 != 0;
    sent(opened ? "Offer" : "Resend");
    const bool replied = i % 5 == 0;
    if (i % 2 == 0) sent(replied ? "Thanks" : opened ? "Nudge" : "Last call");
    // Leads 7 and 31 bounced; unlike campaign(), no current nodes or timelines are written for
    // this campaign.
    tracking[email] = {
        {"opened", opened}, {"replied", replied}, {"bounced", i == 7 || i == 31}, {"steps", steps}};
  }
  c["contacts"] = contacts;
  c["flow_nodes"] = nodes;
  c["start_node_id"] = "Intro";
  c["email_tracking"] = tracking;
  c["status"] = "Stopped";
  return c;
}

// Lets the event loop run for `ms` of real time (drawing, the header's first gradient).
void let_run(int ms) {
  // Waits in a nested event loop on real time, not the virtual clock, so Qt can paint and fire
  // timers while no main loop is running.
  QEventLoop wait;
  QTimer::singleShot(ms, &wait, &QEventLoop::quit);
  wait.exec();
}

bool write(const QPixmap& pixmap, const std::filesystem::path& file) {
  // The image format follows the file's .png extension; the outcome is printed for each file.
  const bool ok = pixmap.save(QString::fromStdString(file.string()));
  std::cout << (ok ? "saved " : "could not save ") << file.string() << std::endl;
  return ok;
}

bool save(QWidget* widget, const std::filesystem::path& file) {
  // Pending events are processed first so layout and paint requests reach the widget before grab()
  // renders it; grab() draws the widget alone, without any pop-up window.
  QCoreApplication::processEvents();
  return write(widget->grab(), file);
}

// What the screen shows over the window, pop-ups included.
bool save_screen_area(QWidget* window, const std::filesystem::path& file) {
  // Gives pop-ups time to appear, then copies the screen pixels inside the window's geometry,
  // which includes pop-ups drawn over it.
  let_run(300);
  const QRect area = window->geometry();
  return write(window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()), file);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  // Windows and dialogs are opened and closed in turn; this keeps the closing of the last visible
  // one from asking the application to quit.
  QApplication::setQuitOnLastWindowClosed(false);
  if (argc != 2) {
    std::cerr << "usage: screenshots <output folder>" << std::endl;
    // Exit code 2 for a wrong call; 1 at the end means at least one image could not be saved.
    return 2;
  }
  const std::filesystem::path out_dir = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(out_dir);

  testing::TempDir dir;
  // Every time below is fixed against this virtual clock, 08:30 UTC; the dispatcher runs timed
  // work only when the code advances it.
  VirtualClock clock(*parse_iso_utc("2026-12-15T08:30:00Z"));
  ManualDispatcher dispatcher(clock);
  testing::MemorySecretStore secrets;

  // Every contact of the running campaign waits for its condition, so its thread only waits.
  Json data = Json::object();
  data["templates"] = Json::array({{{"name", "Intro"}, {"subject", "Hello {name}"}, {"body", "Hi {name}"}},
                                   {{"name", "Follow-up"}, {"subject", "Again"}, {"body", "Following up"}}});
  data["sender_accounts"] = Json::array({{{"email", "sender@example.org"},
                                          {"smtp_server", "127.0.0.1"},
                                          {"smtp_port", 1},
                                          {"imap_server", "127.0.0.1"},
                                          {"imap_port", 1}}});
  // Forty contacts, all sent the first step at 06:00, two and a half hours before the clock.
  Json running = campaign(40, 40, *parse_iso_utc("2026-12-15T06:00:00Z"), "Running");
  running["campaign_start_time"] = "2026-12-15T05:55:00Z";
  // No contact sent yet; the schedule is set for the next morning at 07:00 UTC.
  Json scheduled = campaign(25, 0, clock.now(), "Scheduled");
  scheduled["schedule_enabled"] = true;
  scheduled["scheduled_start"] = "2026-12-16T07:00:00Z";
  data["campaigns"] = {{"Spring Outreach", running},
                       {"Autumn Launch", scheduled},
                       {"Winter Sequence", sequence_campaign(*parse_iso_utc("2026-12-10T09:00:00Z"))}};
  data["read_receipt_enabled"] = false;  // one box ticked, one not
  // Written before the app is built, under the file name in the temporary folder that also serves
  // as its data path.
  testing::write_file(dir / "email_campaign_data.json", data.dump(2));
  // Our tracking service, registered the way its README tells, for the health check.
  testing::TrackerProcess tracker(QUORVEL_TRACKER_EXE, dir / "tracker.db");
  // Writes the credentials file into the same temporary folder the app is given as its paths
  // below.
  tracker.register_app(dir / "tracking_credentials.json");

  AppPaths paths{dir.path(), dir.path(), dir / "config", {}};
  ApplicationOptions options;
  // Probe targets are local addresses only, so the drawing run does not depend on outside hosts.
  options.probes.host_name = "localhost";
  options.probes.http_url = "http://127.0.0.1:1/";
  options.probes.tcp_host = "127.0.0.1";
  options.probes.tcp_port = 1;
  options.quit = [] {};
  std::ostringstream log;
  // The app gets the virtual clock, the manual dispatcher and in-memory secrets, and writes its
  // log into a string stream.
  EmailCampaignTool app(clock, dispatcher, secrets, log, paths, options);

  bool ok = true;
  // The splash is drawn only when the app shows one.
  if (app.splash()) ok &= save(app.splash()->window(), out_dir / "splash.png");
  dispatcher.advance(clock, 600ms);  // the splash closes, the window shows
  // The running campaign resumes with the services (2 s); its thread's log lines fill the log.
  dispatcher.advance(clock, 1500ms);
  // 600 ms plus 1500 ms takes the virtual clock past the two seconds; the real-time wait lets the
  // campaign thread write, and run_due delivers what it posted.
  let_run(500);
  dispatcher.run_due();

  MainWindow& window = app.window();
  // A fixed size so every main-window image has the same frame.
  window.resize(1400, 840);
  QtFileDialogs files;  // never asked: nothing here imports or exports
  window.tabs()->setCurrentIndex(4);
  // One row ticked, the other selected.
  auto* table = window.control_panel()->findChild<QTreeWidget*>(ControlPanel::kTable);
  // Sends only a press at the centre of row 0's tick cell, which ticks that row; row 1 is then
  // selected without a tick.
  const QRect tick = table->visualRect(table->model()->index(0, ControlPanel::kCheckColumn));
  QMouseEvent press(QEvent::MouseButtonPress, tick.center(), table->viewport()->mapToGlobal(tick.center()),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(table->viewport(), &press);
  table->topLevelItem(1)->setSelected(true);
  let_run(300);
  ok &= save(&window, out_dir / "main_window.png");

  // The open list is a separate pop-up window, so this image comes from the screen rather than
  // from grab().
  window.selector()->showPopup();
  ok &= save_screen_area(&window, out_dir / "main_window_selector_open.png");
  window.selector()->hidePopup();

  NewCampaignDialog* created = window.create_new_campaign();
  created->name_entry()->setText(QStringLiteral("Winter Follow-up"));
  // Active window and focus make the name field draw as focused; reject() then closes the dialog
  // without creating anything.
  created->activateWindow();
  created->name_entry()->setFocus();
  let_run(100);
  ok &= save(created, out_dir / "new_campaign_dialog.png");
  created->reject();

  ScheduleDialogServices services{app.core().state(),  app.core().saver(),   app.core().activity_log(),
                                  app.core().events(), app.core().prompts(), clock,
                                  app.core().control()};
  // Built from the same core services the app uses, with the main window as parent, for the
  // scheduled campaign.
  ScheduleDialog dialog(services, "Autumn Launch", &window);
  dialog.show();
  ok &= save(&dialog, out_dir / "schedule_dialog.png");
  dialog.close();

  window.tabs()->setCurrentIndex(5);
  let_run(200);
  ok &= save(&window, out_dir / "settings_tab.png");

  // The sender accounts: a second account near its limit, one switched off, a row selected.
  window.tabs()->setCurrentIndex(0);
  SpreadsheetGrid* accounts = window.accounts_tab()->grid();
  // Rows 1 and 2 follow the account loaded from the data file in row 0; each row fills ten columns
  // one cell at a time through the grid's setter.
  const std::vector<std::vector<QString>> more{
      {"outreach@example.org", "correct horse battery", "smtp.example.org", "465", "imap.example.org", "993",
       "Yes", "100", "85", "2026-12-15"},
      {"old@example.org", "password", "smtp.example.org", "587", "imap.example.org", "993", "No", "50", "50",
       "2026-12-14"}};
  for (size_t r = 0; r < more.size(); ++r)
    for (size_t c = 0; c < more[r].size(); ++c)
      accounts->set_cell(static_cast<int>(r + 1), static_cast<int>(c), more[r][c]);
  accounts->select_cell(1, 1);
  let_run(200);
  ok &= save(&window, out_dir / "accounts_tab.png");
  {
    // Scoped so the window is destroyed right after its image is saved.
    AccountSettingsWindow manage(
        editor_services(app.core(), files), [] {}, &window);
    manage.show();
    let_run(100);
    ok &= save(&manage, out_dir / "account_settings.png");
  }

  // The contacts of the running campaign, a range selected and a search highlighted.
  window.tabs()->setCurrentIndex(1);
  SpreadsheetGrid* contacts = window.contacts_tab()->grid();
  contacts->set_cell(2, 2, "Northwind Traders");
  contacts->set_cell(3, 2, "Contoso Ltd");
  contacts->set_cell(2, 4, "Asked for the price list; call back after the holidays, ideally in the morning");
  contacts->search_box()->setText("northwind");
  contacts->search_live();
  // Selects rows 5 to 7 across columns 0 to 2 as one range; redraw() repaints the highlight before
  // the wait.
  contacts->select_cell(5, 0);
  contacts->extend_selection(7, 2);
  contacts->redraw();
  let_run(200);
  ok &= save(&window, out_dir / "contacts_tab.png");

  // A template with a formatted body and three attachments.
  window.tabs()->setCurrentIndex(2);
  TemplateEditor& templates = *window.templates_tab();
  templates.load_selected_template_from_list("Intro");
  std::vector<std::string> attached;
  for (const auto& [name, size] : {std::pair{"Price list 2027.pdf", 184320},
                                   {"Product brochure.docx", 1258291},
                                   {"Team photo.jpg", 3460300}}) {
    // Each attachment is an empty file resized to the given byte count, so the list shows real
    // sizes without any content being written; 184320 bytes, for example, is 180 KiB.
    const std::filesystem::path file = dir / "attachments" / name;
    std::filesystem::create_directories(file.parent_path());
    testing::write_file(file, "");
    std::filesystem::resize_file(file, size);
    attached.push_back(file.string());
  }
  templates.attachments()->set_attachments(attached);
  templates.body()->show_text(
      "Hi {name},\n\nThank you for your interest in our spring offer. The price list and our brochure are "
      "attached.\n\nWould a short call next week suit you?\n\nBest regards,\nAnna");
  {
    QTextCursor bold(templates.body()->document());
    // Characters 47 to 59 of the body are "spring offer": "Hi {name}," is 10 characters, the two
    // line breaks end at 12, and "Thank you for your interest in our " runs on to 47.
    bold.setPosition(47);
    bold.setPosition(59, QTextCursor::KeepAnchor);
    templates.body()->setTextCursor(bold);
    templates.body()->toggle_text_format("bold");
    // The selection is dropped afterwards so the bold words show in their own format rather than
    // highlighted.
    bold.clearSelection();
    templates.body()->setTextCursor(bold);
  }
  let_run(200);
  ok &= save(&window, out_dir / "template_editor.png");

  // The ten-node sequence with its statistics, a node selected and a connection under the pointer.
  {
    // The active campaign is remembered and restored afterwards, so the following images show the
    // running campaign again.
    const int was_active = window.selector()->currentIndex();
    window.selector()->setCurrentText(QStringLiteral("Winter Sequence"));
    window.on_campaign_selected();
    dispatcher.run_due();
    window.tabs()->setCurrentIndex(3);
    FlowTab& flow = *window.flow_tab();
    FlowCanvas& canvas = *flow.canvas();
    canvas.set_selected_item(FlowSelection::single_item(FlowItemRef::node_ref("Offer")));
    // Between the centres of "Offer" (390, 200) and "Replied?" (620, 200).
    const QPointF over(505 - canvas.horizontalScrollBar()->value(),
                       200 - canvas.verticalScrollBar()->value());
    QMouseEvent move(QEvent::MouseMove, over, canvas.viewport()->mapToGlobal(over), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas.viewport(), &move);
    let_run(200);
    ok &= save(&window, out_dir / "flow_tab.png");
    window.selector()->setCurrentIndex(was_active);
    window.on_campaign_selected();
    dispatcher.run_due();
  }
  window.tabs()->setCurrentIndex(4);

  // A manual check's results: two campaigns, with what was new.
  CheckResults results;
  // Results are kept per campaign in the order added, each holding its contacts' results keyed by
  // address.
  OrderedMap<ContactCheckResult> spring, autumn;
  spring.insert({"contact0@example.org", {true, true, false, false, false, true, false, false}});
  spring.insert({"contact1@example.org", {true, false, false, false, true, false, false, false}});
  spring.insert({"contact2@example.org", {false, false, false, false}});
  spring.insert({"contact5@example.org", {true, true, true, false, false, false, true, false}});
  spring.insert({"contact7@example.org", {false, false, false, true, false, false, false, true}});
  spring.insert({"contact9@example.org", {true, false, false, false}});
  autumn.insert({"contact3@example.org", {false, false, false, false}});
  results.emplace_back("Spring Outreach", spring);
  results.emplace_back("Autumn Launch", autumn);
  CheckResultsWindow check_results(results, check_results_services(app.core(), files), &window);
  check_results.show();
  ok &= save(&check_results, out_dir / "check_results.png");
  check_results.close();

  SuppressionLists& lists = app.core().lists();
  lists.add_replied_email("contact0@example.org", "Spring Outreach");
  // Three hours pass between entries so they carry different times; the last one has no campaign
  // name.
  clock.advance(std::chrono::hours(3));
  lists.add_replied_email("contact14@example.org", "Spring Outreach");
  lists.add_replied_email("partner@agency.example", "");
  RepliedManager replied(list_manager_services(app.core(), files), &window);
  replied.show();
  ok &= save(&replied, out_dir / "replied_manager.png");
  replied.close();

  TestEmailDialog* test =
      test_campaign_first_step(test_email_services(app.core()), {"Spring Outreach"}, &window);
  // The helper may give no dialog; that counts as a failed image.
  if (test) {
    ok &= save(test, out_dir / "test_email_dialog.png");
    test->close();
  } else {
    ok = false;
  }

  SettingsServices settings = settings_services(app.core());
  settings.health_check_pause = std::chrono::milliseconds(0);  // the virtual clock stands still
  settings.check_connection = [] { return true; };             // the drawing machine may be offline
  HealthCheckWindow health(settings, &window);
  health.show();
  // start() hands the checks to worker threads; join_all waits for them and run_due delivers their
  // results to the window before the grab.
  health.start();
  app.core().workers().join_all();
  dispatcher.run_due();
  ok &= save(&health, out_dir / "health_check.png");
  health.close();
  // Non-zero when any image failed to save.
  return ok ? 0 : 1;
}
