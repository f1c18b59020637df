/*
 * Checks the preconditions for a test message of a campaign's first step, renders that step with
 * the first contact and a peeked sender, and delivers it over SMTP. plan runs its checks in a
 * fixed order and copies what the send needs out under the state lock; it asks the rotation for a
 * sender after releasing the lock. send composes either the test layout or the contacts' layout
 * with an empty tracking identity. It counts the delivery against the sender only when the server
 * accepts it, and sorts failures into auth, smtp and other outcomes. No campaign data is written.
 */
#include "engine/campaign_test_email.h"

#include <iostream>

#include "engine/sender_rotation.h"
#include "mail/mail_sender.h"
#include "mail/message_composer.h"
#include "mail/render_step.h"
#include "mail/smtp_client.h"
#include "model/app_state.h"
#include "model/campaign.h"
#include "model/json_fields.h"

namespace quorvel {
namespace {

// Error boxes always have warning false; only the two selection checks in plan return warning
// boxes.
TestEmailRefusal error_box(std::string text) {
  return {false, "Error", std::move(text)};
}

}  // namespace

CampaignTestEmail::CampaignTestEmail(const MessageComposer& composer, const SmtpClient& smtp,
                                     SenderRotation& rotation)
    : composer_(composer), smtp_(smtp), rotation_(rotation) {}

std::variant<TestEmailPlan, TestEmailRefusal> CampaignTestEmail::plan(
    AppState& state, SenderRotation& rotation, const std::vector<std::string>& checked) {
  // Exactly one campaign must be ticked: none, and two or more, are both refused with a warning.
  if (checked.empty()) return TestEmailRefusal{true, "Warning", "Please check a campaign to test"};
  if (checked.size() > 1) return TestEmailRefusal{true, "Warning", "Please select only ONE campaign to test"};
  TestEmailPlan plan;
  plan.campaign = checked.front();
  {
    // Every read of campaign data, templates and accounts happens inside this block. The rotation
    // call below runs after the lock is released.
    auto s = state.lock();
    const auto campaign = s->find_campaign(plan.campaign);
    if (!campaign) return error_box("Campaign '" + plan.campaign + "' not found");
    const CampaignData& d = campaign->view(s);
    if (d.contacts.empty()) return error_box("Campaign '" + plan.campaign + "' has no contacts");
    // A start node id that is absent and one that is empty are both treated as no flow configured.
    if (d.flow_nodes.empty() || !d.start_node_id || d.start_node_id->empty())
      return error_box("Campaign '" + plan.campaign + "' has no campaign flow configured");
    const auto node = d.flow_nodes.find(*d.start_node_id);
    if (node == d.flow_nodes.end()) return error_box("Start node not found in campaign flow");
    // Only a StepNode can be tested; any other node type at the start is refused.
    const auto* step = dynamic_cast<const StepNode*>(node->second.get());
    if (!step) return error_box("First node must be an email step, not a condition");
    plan.step_id = step->node_id;
    plan.template_name = step->template_name;
    // Templates are matched by name, and the first match wins; later templates with the same name
    // are ignored.
    for (const Json& t : s->templates)
      if (json_string(t, "name") == plan.template_name) {
        plan.email_template = t;
        break;
      }
    if (plan.email_template.is_null()) return error_box("Template '" + plan.template_name + "' not found");
    if (s->sender_accounts.empty())
      return error_box(
          "No sender accounts configured. Please add at least one account in Configuration tab.");
    // Row 0 supplies the placeholder values; the list is known to be non-empty from the check
    // above.
    plan.contact = d.contacts.to_json(0);
    plan.contact_count = static_cast<int>(d.contacts.size());
  }
  // Only a peek: the sender's usage is not counted here, but in send after a server accepts the
  // message.
  auto sender = rotation.peek_next_available_sender();
  if (!sender) return error_box("No sender accounts available (all disabled or over quota)");
  plan.sender = std::move(*sender);
  return plan;
}

OutgoingMessage CampaignTestEmail::rendered(const TestEmailPlan& plan, const MessageOptions& options) {
  return render_step(plan.sender, plan.contact, plan.email_template, options);
}

TestEmailOutcome CampaignTestEmail::send(const TestEmailPlan& plan, const TestEmailChoices& choices) const {
  TestEmailOutcome outcome;
  try {
    // Rendering throws std::invalid_argument when an address is missing. That exception, and any
    // other std::exception below, ends in an other outcome carrying its message.
    const SmtpAccount account = smtp_account_of(plan.sender);
    OutgoingMessage message = rendered(plan, {choices.read_receipt, choices.include_unsubscribe});
    // The rendered message is addressed to the contact. Here the chosen recipient replaces it, and
    // the same address is the SMTP recipient.
    message.to = choices.recipient;
    // No identity, so no pixel: the test's own opening must not count as an open.
    const std::string data = choices.as_contacts_receive
                                 ? "X-Quorvel-Test: true\r\n" + composer_.compose(message, TrackingIdentity{})
                                 : composer_.compose_test(message);
    const SmtpResult result = smtp_.send(account, choices.recipient, data);
    if (result.ok) {
      // Only an accepted message counts toward daily usage, against the account email that was
      // actually used.
      rotation_.count_delivered(account.email);
      outcome.kind = TestEmailOutcome::Kind::sent;
      return outcome;
    }
    outcome.error = result.error;
    // Auth failures get their own kind. Connect and tls failures become other and are also written
    // to stderr. Every remaining failure kind becomes smtp. In each case the error keeps the
    // server's text.
    switch (result.kind) {
      case SmtpFailure::auth:
        outcome.kind = TestEmailOutcome::Kind::auth;
        break;
      case SmtpFailure::connect:
      case SmtpFailure::tls:
        outcome.kind = TestEmailOutcome::Kind::other;
        std::cerr << "campaign test e-mail: " << to_string(result.kind) << " failure: " << result.error
                  << std::endl;
        break;
      default:
        outcome.kind = TestEmailOutcome::Kind::smtp;
        break;
    }
  } catch (const std::exception& e) {
    outcome.kind = TestEmailOutcome::Kind::other;
    outcome.error = e.what();
    std::cerr << "campaign test e-mail: " << e.what() << std::endl;
  }
  return outcome;
}

}  // namespace quorvel
