// The bulk Start command's account questions, on the engine harness.
#include "engine/campaign_commands.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/core_events.h"
#include "engine/campaign_recovery.h"
#include "engine_harness.h"

namespace quorvel {
namespace {

using testing::EngineHarness;
using testing::NodeSpec;

// A yes asks the views for the account set-up; no window is named, and a no asks for nothing.
TEST(CampaignCommandsStart, AccountQuestionsAskForSenderSetup) {
  enum class Accounts { none, all_disabled, all_at_daily_limit };
  struct Case {
    Accounts accounts;
    bool yes;
    const char* title;
    std::optional<SenderSetup> asked;
  };
  const Case cases[] = {
      {Accounts::none, true, "No Sender Accounts", SenderSetup::new_account},
      {Accounts::none, false, "No Sender Accounts", std::nullopt},
      {Accounts::all_disabled, true, "No Enabled Accounts", SenderSetup::manage_accounts},
      {Accounts::all_disabled, false, "No Enabled Accounts", std::nullopt},
      {Accounts::all_at_daily_limit, true, "Daily Limit Reached", SenderSetup::manage_accounts},
      {Accounts::all_at_daily_limit, false, "Daily Limit Reached", std::nullopt},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.title) + (t.yes ? ", yes" : ", no"));
    EngineHarness h;
    h.add_template("First", "first");
    h.add_campaign("A", {"a@x.test"}, {NodeSpec::Step("A", "First", 0)});
    if (t.accounts != Accounts::none)
      h.add_sender("s@x.test", t.accounts == Accounts::all_at_daily_limit ? 0 : 50);
    if (t.accounts == Accounts::all_disabled) h.state.lock()->account_enabled["s@x.test"] = false;
    CampaignSelection selection;
    selection.set_checked("A", true);
    CampaignRecovery recovery(h.state, h.saver, h.log, h.clock, h.events, h.control, *h.runner);
    CampaignCommands commands(h.state, h.saver, h.log, h.events, h.prompts, h.rotation, h.control, *h.runner, recovery,
                              selection);
    std::vector<SenderSetup> asked;
    const Subscription s =
        h.events.sender_setup_requested.subscribe([&](SenderSetup what) { asked.push_back(what); });
    h.prompts.answers = {t.yes};

    commands.start_all_campaigns();
    ASSERT_EQ(h.prompts.questions.size(), 1u);
    EXPECT_EQ(h.prompts.questions[0].rfind(std::string(t.title) + ": ", 0), 0u);
    EXPECT_EQ(asked, t.asked ? std::vector<SenderSetup>{*t.asked} : std::vector<SenderSetup>{});
    EXPECT_EQ(h.threads.live_threads(), 0);
  }
}

}  // namespace
}  // namespace quorvel
