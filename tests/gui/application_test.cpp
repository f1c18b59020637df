#include "gui/shell/application.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>

#include "gui/shell/main_window.h"
#include "gui/shell/splash_screen.h"
#include "gui/panels/control_panel.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

class ApplicationTest : public ::testing::Test {
 protected:
  std::unique_ptr<EmailCampaignTool> start() {
    ApplicationOptions options;
    options.probes = {"localhost", "http://127.0.0.1:1/", "127.0.0.1", 1, std::chrono::seconds(1)};
    options.quit = [this] { ++quits; };
    options.on_status = [this](const std::string& s) { statuses.push_back(s); };
    // Never _Exit the test program: a thread left behind at closing is a failure here.
    options.program_end.end_process = [] { ADD_FAILURE() << "threads were still running at closing"; };
    return std::make_unique<EmailCampaignTool>(env.clock, env.dispatcher, secrets, env.out,
                                               AppPaths{dir.path(), dir.path(), dir / "config", {}}, options);
  }
  QString log_area(EmailCampaignTool& app) {
    return app.window().findChild<QPlainTextEdit*>(ControlPanel::kLogArea)->toPlainText();
  }

  testing::TempDir dir;
  testing::TestEnv env;
  testing::MemorySecretStore secrets;
  std::vector<std::string> statuses;
  int quits = 0;
};

TEST_F(ApplicationTest, FirstRunShowsTheSixStatusesThenTheWindowHalfASecondLater) {
  auto app = start();
  EXPECT_EQ(statuses, (std::vector<std::string>{"Initializing variables...", "Loading saved data...",
                                                "Migrating data...", "Building interface...",
                                                "Starting services...", "Ready!"}));
  ASSERT_NE(app->splash(), nullptr);
  EXPECT_FALSE(app->window().isVisible());
  EXPECT_EQ(app->window().selector()->count(), 0);

  env.dispatcher.advance(env.clock, 499ms);
  EXPECT_NE(app->splash(), nullptr);
  env.dispatcher.advance(env.clock, 1ms);
  EXPECT_EQ(app->splash(), nullptr);
  EXPECT_TRUE(app->window().isVisible());
  EXPECT_TRUE(log_area(*app).contains("UI initialized. Control tab ready."));
}

TEST_F(ApplicationTest, LinesBeforeTheWindowReachStandardOutputOnly) {
  testing::write_file(dir / "email_campaign_data.json", R"({"campaigns": {"C": {"flow_nodes": {
    "c1": {"node_type": "condition", "connections": {"YES": "b"}, "condition_type": "If no reply"}}}}})");
  auto app = start();
  EXPECT_NE(env.out.str().find("Migrated condition 'c1'"), std::string::npos);
  EXPECT_FALSE(log_area(*app).contains("Migrated condition"));
  EXPECT_EQ(app->window().selector()->currentText(), "C");
}

TEST_F(ApplicationTest, ClosingTheWindowWithNothingActiveEndsTheProgram) {
  auto app = start();
  env.dispatcher.advance(env.clock, 500ms);
  std::filesystem::remove(dir / "email_campaign_data.json");
  app->window().close();
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(std::filesystem::exists(dir / "email_campaign_data.json"));
}

}  // namespace
}  // namespace quorvel
