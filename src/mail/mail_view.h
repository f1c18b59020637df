#pragma once
// What the incoming-mail classifiers look at, built either from a whole message or from its
// header block plus the part types of the IMAP BODYSTRUCTURE, so that the inbox scanner can
// classify without downloading bodies and fetch a body only when it can change the answer.
// Immutable once built; any thread, several at once (GMime is initialised once, thread-safely).
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// One header field as it stands in the message: `value` is the raw text after the colon with
// the folding line breaks removed (RFC 5322 §2.2.3 unfolding) and surrounding blanks trimmed.
// RFC 2047 encoded words are left encoded.
struct MailHeader {
  std::string name;
  std::string value;
};

class MailView {
 public:
  // Parses a whole message (RFC 822 bytes, CRLF or LF line ends). Never throws on bad input:
  // what cannot be parsed is simply absent.
  static MailView from_message(std::string_view bytes);

  // From the bytes of BODY.PEEK[HEADER] and the BODYSTRUCTURE: `part_types` holds
  // "type/subtype" of every part in depth-first order, the message itself first (parts of an
  // enclosed message/rfc822 included); `is_multipart` says the message itself is multipart.
  // Body-dependent contents stay empty.
  static MailView from_headers(std::string_view header_block, std::vector<std::string> part_types,
                               bool is_multipart);

  // Top-level header fields in message order (duplicates kept).
  const std::vector<MailHeader>& headers() const { return headers_; }
  // Case-insensitive name; the first occurrence counts.
  bool has_header(std::string_view name) const;
  std::string header_value(std::string_view name) const;  // "" when absent
  // Every occurrence, in order.
  std::vector<std::string> header_values(std::string_view name) const;

  // Lower-cased "type/subtype" of every MIME part, the message itself first. A missing or
  // unparsable Content-Type counts as its default (text/plain; message/rfc822 in a digest).
  const std::vector<std::string>& part_types() const { return part_types_; }
  bool is_multipart() const { return is_multipart_; }

  // True for the whole-message form.
  bool has_body() const { return has_body_; }

  // Whole-message form only. The text of every message/delivery-status part (RFC 3464),
  // transfer encoding decoded, bytes that are not UTF-8 dropped.
  const std::vector<std::string>& delivery_status_texts() const { return delivery_status_texts_; }
  // The same for message/global-delivery-status parts (RFC 6533; UTF-8 addresses).
  const std::vector<std::string>& global_delivery_status_texts() const {
    return global_delivery_status_texts_;
  }
  // The same for message/disposition-notification parts (RFC 8098 read receipts), outside
  // enclosed messages.
  const std::vector<std::string>& disposition_notification_texts() const {
    return disposition_notification_texts_;
  }
  // Header fields of each returned original: a message/rfc822 or message/global part, or a
  // text/rfc822-headers or message/global-headers part (not looking inside enclosed messages).
  const std::vector<std::vector<MailHeader>>& returned_headers() const { return returned_headers_; }
  // The decoded text/plain and text/html parts outside enclosed messages, UTF-8, joined by
  // newlines. A multipart message whose boundary is missing or never matches is split again at
  // the delimiter lines its body holds; when it holds none, its whole body is the text.
  const std::string& text() const { return text_; }

 private:
  std::vector<MailHeader> headers_;
  std::vector<std::string> part_types_;
  bool is_multipart_ = false;
  bool has_body_ = false;
  std::vector<std::string> delivery_status_texts_;
  std::vector<std::string> global_delivery_status_texts_;
  std::vector<std::string> disposition_notification_texts_;
  std::vector<std::vector<MailHeader>> returned_headers_;
  std::string text_;

  friend class MailViewBuilder;
};

// The addresses of an address-list header value (display names and groups resolved), each
// normalised with normalize_email; empty ones dropped.
std::vector<std::string> parse_address_list(std::string_view header_value);

// The text inside every "<...>" of a Message-ID, In-Reply-To or References value, in order,
// blanks trimmed; empty ones dropped.
std::vector<std::string> message_id_tokens(std::string_view header_value);

// The fields of a block of header lines (folded lines unfolded, values raw as in MailHeader),
// such as one field group of a delivery-status part (RFC 3464 §2.1).
std::vector<MailHeader> parse_header_fields(std::string_view block);

// g_mime_init() exactly once per process; every user of GMime should call this first.
void ensure_gmime_initialised();

}  // namespace quorvel
