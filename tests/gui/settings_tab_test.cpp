/*
 * Drives SettingsTab through a fixture that builds its services over a temporary workspace:
 * tracking credentials, a tracking client, worker threads, app paths and an online flag. Each test
 * sets the identity or the online flag before it builds a tab. Work a button starts in the
 * background is finished by settle(). settle() joins the workers and then runs what the dispatcher
 * has due, so results posted back are in place before the labels are read.
 */
#include "gui/panels/settings_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>

#include "base/worker_threads.h"
#include "checks/tracking_client.h"
#include "core/app_paths.h"
#include "gui/common/theme.h"
#include "model/tracking_credentials.h"
#include "support/workspace.h"
#include "widget_lookup.h"

namespace quorvel {
namespace {

using testing::child;

class SettingsTabTest : public ::testing::Test, protected testing::Workspace {
 protected:
  // Join first, so every worker job has finished and posted its result; run_due then finds those
  // posts, and the other order could leave a result queued while assertions run.
  void settle() {
    workers.join_all();
    dispatcher.run_due();
  }
  std::ostringstream out;
  // Members are built in declaration order, and client and services take the members declared
  // above them, so this order has to stay.
  TrackingCredentials tracking{secrets, out, dir, dir / "config"};
  TrackingClient client{state, store, tracking, log, clock};
  WorkerThreads workers;
  const AppPaths paths{dir, dir, dir / "config", {}};
  bool online = true;
  // The lambda reads online on each call, so a test can set online after services is built, as
  // long as it does so before the tab runs its check.
  SettingsServices services{tracking, client,
                            log,      dispatcher,
                            clock,    workers,
                            paths,    [this] { return online; },
                            {},       std::chrono::milliseconds(0)};
};

TEST_F(SettingsTabTest, TabShowsTheUrlAndOffersThePixelTestOnlyWithAnIdentity) {
  tracking.set_identity({"", "", "https://track.example.org"});
  {
    SettingsTab tab(services);
    EXPECT_EQ(tab.settings_server_entry()->text(), "https://track.example.org");
    EXPECT_TRUE(tab.settings_server_entry()->isReadOnly());
    // With the first two identity fields empty, the test button is never created, so findChild
    // returns null.
    EXPECT_EQ(tab.findChild<QPushButton*>(SettingsTab::kTestTrackingButton), nullptr);
    QStringList frames;
    for (const QGroupBox* g : tab.findChildren<QGroupBox*>()) frames << g->title();
    EXPECT_EQ(frames, (QStringList{SettingsTab::kServiceFrameTitle, "Server Settings"}));

    // Copy is checked three ways: the system clipboard, the status label and the log.
    child<QPushButton>(tab, SettingsTab::kCopyButton)->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "https://track.example.org");
    EXPECT_EQ(tab.settings_action_status()->text(), "✅ Server URL copied to clipboard");
    EXPECT_TRUE(logged("📋 Server URL copied: https://track.example.org"));
  }
  // A pixel test against a port where nothing listens fails, in red, without blocking the tab.
  tracking.set_identity({"app-1", "secret", "http://127.0.0.1:1"});
  // The first tab was destroyed at the end of the block above, so this tab is built from the new
  // identity and is the only one alive.
  SettingsTab tab(services);
  child<QPushButton>(tab, SettingsTab::kTestTrackingButton)->click();
  // The pending text is already shown when click() returns; the result appears only after
  // settle().
  EXPECT_EQ(tab.settings_action_status()->text(), "⏳ Testing tracking pixel...");
  settle();
  EXPECT_TRUE(tab.settings_action_status()->text().startsWith("❌ Test failed: "))
      << tab.settings_action_status()->text().toStdString();
  EXPECT_TRUE(tab.settings_action_status()->styleSheet().contains(theme_color("danger")));
}

// Offline: the window shows the first step's lines in their colours, and may be closed only
// once the check has ended.
TEST_F(SettingsTabTest, HealthCheckWindowFollowsTheCheckAndClosesAfterIt) {
  // Set before the tab is built, so the health check sees no connection from its first step.
  online = false;
  SettingsTab tab(services);
  // The QPointer becomes null once the window is deleted; the last assertion relies on this.
  QPointer<HealthCheckWindow> window = tab._run_health_check();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->windowTitle(), "🏥 Server Health Check");
  auto* close = child<QPushButton>(*window, HealthCheckWindow::kCloseButton);
  auto* progress = child<QProgressBar>(*window, HealthCheckWindow::kProgress);
  EXPECT_FALSE(close->isEnabled());
  EXPECT_EQ(progress->maximum(), 0);  // moving
  window->reject();                   // Escape waits for the check
  EXPECT_TRUE(window->isVisible());

  settle();
  auto* results = child<QTextEdit>(*window, HealthCheckWindow::kResults);
  std::vector<std::pair<std::string, QString>> lines;
  // Each block's colour is taken from its first fragment; an empty block has none, so it gets an
  // empty QString.
  for (QTextBlock b = results->document()->begin(); b.isValid(); b = b.next())
    lines.emplace_back(
        b.text().toStdString(),
        b.begin().atEnd() ? QString() : b.begin().fragment().charFormat().foreground().color().name());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], std::make_pair(std::string("1\xef\xb8\x8f\xe2\x83\xa3  INTERNET CONNECTION"),
                                     HealthCheckWindow::shown_color(HealthColor::blue).name()));
  EXPECT_EQ(lines[3], std::make_pair(std::string("❌ Internet connection: OFFLINE"),
                                     HealthCheckWindow::shown_color(HealthColor::red).name()));
  EXPECT_EQ(lines[4].second, HealthCheckWindow::shown_color(HealthColor::orange).name());
  EXPECT_EQ(lines[6].first, "❌ Health check failed: No internet connection");
  EXPECT_EQ(child<QLabel>(*window, HealthCheckWindow::kStatus)->text(),
            "Health check failed - see results above");
  EXPECT_TRUE(close->isEnabled());
  EXPECT_NE(progress->maximum(), 0);
  close->click();
  // Close schedules the window's deletion; sending the deferred-delete events carries it out now,
  // so the QPointer turns null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window);
}

}  // namespace
}  // namespace quorvel
