// The status word of a contact, from its tracking entry.
#include "engine/contact_status.h"

#include <gtest/gtest.h>

#include "model/campaign.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

// The cases are listed in rule order, each pair of flags showing which of two rules is checked
// first.
TEST(ContactStatus, FirstMatchingRuleDecides) {
  const Json sent{{"sent_at", "2026-03-10T12:00:00Z"}, {"status", "sent"}};
  struct Case {
    const char* what;
    Json flags;  // null: no tracking entry
    bool unsubscribed;
    const char* status;
  } cases[] = {
      {"no entry", nullptr, false, "Ready"},
      {"nothing yet", Json::object(), false, "Ready"},
      {"unsubscribed beats a reply", {{"replied", true}}, true, "🚫 Unsubscribed"},
      {"bounced beats a reply", {{"bounced", true}, {"replied", true}}, false, "❌ Bounced"},
      {"a reply beats failed sends", {{"replied", true}, {"send_failed", true}}, false, "✅ Replied"},
      {"given up after failed sends", {{"opened", true}, {"send_failed", true}}, false, "⚠️ Send failed"},
      {"still being retried", {{"send_failures", 3}, {"steps", {{"A", sent}}}}, false, "📧 Sent (1)"},
      {"opened", {{"opened", true}, {"steps", {{"A", sent}}}}, false, "📬 Opened"},
      {"two steps", {{"steps", {{"A", sent}, {"B", sent}, {"C", {{"sent_at", ""}}}}}}, false, "📧 Sent (2)"},
  };
  // Each case gets a fresh campaign, and its flags are laid over a new tracking entry so that the
  // other fields keep their defaults.
  for (const Case& c : cases) {
    CampaignData d(testing::test_epoch());
    if (!c.flags.is_null()) {
      Json entry = new_tracking_entry();
      for (const auto& [key, value] : c.flags.items()) entry[key] = value;
      d.email_tracking.put("ann@x.test", entry);
    }
    EXPECT_EQ(_get_contact_status(d, " Ann@X.test ", c.unsubscribed), c.status) << c.what;
  }
  // A blank address gives "Ready" even with unsubscribed set to true.
  EXPECT_EQ(_get_contact_status(CampaignData(testing::test_epoch()), "  ", true), "Ready");
}

}  // namespace
}  // namespace quorvel
