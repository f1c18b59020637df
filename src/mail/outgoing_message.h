#pragma once
// One outgoing message as a value: what render_step makes of a step for one contact, and what
// the composer, the delivery, the test e-mail and the preview all take. Plain data; any thread.
#include <string>
#include <vector>

namespace quorvel {

// The two application options read at the moment a message is composed.
struct MessageOptions {
  bool read_receipt = true;         // Disposition-Notification-To
  bool include_unsubscribe = true;  // List-Unsubscribe headers and both footers
};

struct OutgoingMessage {
  std::string from_email;    // envelope sender and From address
  std::string display_name;  // From's name; "" -> the address is used as the name
  std::string to;            // the recipient as stored in the contact
  std::string subject;       // personalised
  std::string body;          // personalised
  bool is_html = false;
  std::vector<std::string> attachments;  // file paths, each read whole when composed
  std::string message_id;                // "<uuid@sender-domain>"
  std::string tracking_id;               // uuid, what the open-tracking service sees
  std::string in_reply_to;               // "<...>" of the message this one answers; "" = a new thread
  std::vector<std::string> references;   // "<...>" ids, oldest first
  MessageOptions options;
};

// The message this one follows in the same thread.
struct ThreadParent {
  std::string message_id;
  std::string subject;
  std::vector<std::string> references;
};

}  // namespace quorvel
