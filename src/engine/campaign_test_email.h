#pragma once
// The test message of a campaign's first step: what it needs, gathered and checked on the UI
// thread when the user asks for it, and its delivery on a background thread. A test changes
// nothing in the campaign; the sender's daily usage counts it once a server has taken it.
#include <string>
#include <variant>
#include <vector>

#include "mail/outgoing_message.h"
#include "model/json.h"

namespace quorvel {

class AppState;
class MessageComposer;
class SenderRotation;
class SmtpClient;

// Everything the dialog shows and the send uses, copied out from under campaign_lock.
struct TestEmailPlan {
  std::string campaign;
  std::string step_id;
  std::string template_name;
  Json email_template;  // the Template record: subject, body, attachments
  Json contact;         // the campaign's first contact, whose values fill the placeholders
  int contact_count = 0;
  Json sender;  // the account the rotation would pick now; not counted yet
};

// A precondition that failed: the box to show.
struct TestEmailRefusal {
  bool warning = false;  // a warning box, else an error box
  std::string title;
  std::string text;
};

struct TestEmailOutcome {
  enum class Kind { sent, auth, smtp, other };
  Kind kind = Kind::other;
  std::string error;  // the server's code and text, or the failure's description
};

// The dialog's choices for one send.
struct TestEmailChoices {
  std::string recipient;
  bool read_receipt = true;
  // The campaign's own layout (footers, List-Unsubscribe, plain and HTML parts) without the pixel,
  // in place of the test layout.
  bool as_contacts_receive = false;
  bool include_unsubscribe = true;  // the application's option, for that layout
};

class CampaignTestEmail {
 public:
  CampaignTestEmail(const MessageComposer& composer, const SmtpClient& smtp, SenderRotation& rotation);

  // The checks of the "Test Campaign" button, in their order, on the ticked campaigns.
  // UI thread; campaign_lock not held.
  static std::variant<TestEmailPlan, TestEmailRefusal> plan(AppState& state, SenderRotation& rotation,
                                                            const std::vector<std::string>& checked);

  // Builds and delivers the message; blocks for the SMTP dialogue. Any thread but the UI thread;
  // campaign_lock not held. The message is rendered() as the preview shows it.
  TestEmailOutcome send(const TestEmailPlan& plan, const TestEmailChoices& choices) const;

  // The first step's message to the plan's contact, as render_step makes it: what the preview
  // shows and, addressed to the chosen recipient, what the test carries. Throws
  // std::invalid_argument when the sender or the contact has no address.
  static OutgoingMessage rendered(const TestEmailPlan& plan, const MessageOptions& options = {});

 private:
  const MessageComposer& composer_;
  const SmtpClient& smtp_;
  SenderRotation& rotation_;
};

}  // namespace quorvel
