/*
 * Turns an outgoing message into the CR LF bytes an SMTP DATA command carries, building the MIME
 * tree with GMime. compose makes a plain and an HTML body (optional unsubscribe footer and
 * tracking pixel), puts them in a multipart/alternative inside a multipart/mixed, adds readable
 * attachment files after it, appends the message headers to that multipart root and serialises it.
 * compose_test builds a plain-only variant whose attachment types are guessed from file names. The
 * two Json overloads first build an OutgoingMessage and return the bytes with its Message-ID and
 * tracking id. Attachments that are missing or unreadable are logged and skipped rather than
 * failing the message.
 */
#include "mail/message_composer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMimeDatabase>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/activity_log.h"
#include "base/ascii.h"
#include "base/clock.h"
#include "mail/mail_view.h"  // ensure_gmime_initialised: one start-up for the whole process
#include "mail/render_step.h"
#include "model/json_fields.h"

// GLib names a member `signals`: this compiles only because the project defines QT_NO_KEYWORDS.
#include <gmime/gmime.h>

namespace quorvel {

namespace {

// Deleter that lets a unique_ptr own one GObject reference and drop it with g_object_unref at
// scope end.
struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
// The code relies on a GMime container taking its own reference to a child it is given, so the
// temporary GObjectPtr returned by text_part or attachment_part can release its reference right
// after g_mime_multipart_add.
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

// GMimeFormatOptions is not a GObject, so it needs its own free function rather than
// g_object_unref.
struct FormatOptionsFree {
  void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};
using FormatOptionsPtr = std::unique_ptr<GMimeFormatOptions, FormatOptionsFree>;

// CR or LF in a header value would end the header line and let the text start a header of
// its own (say "Bcc:"); GMime's encoded word still decodes back to them, so they go here.
std::string single_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // A whole run of CR and LF becomes one space: "a\r\nb" and "a\n\nb" both give "a b".
  bool in_break = false;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      if (!in_break) out += ' ';
      in_break = true;
    } else {
      out += c;
      in_break = false;
    }
  }
  return out;
}

// An address has no room for a replacement space: line breaks are dropped.
std::string address_line(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

// RFC 5322 §3.3 date in UTC, written without the C library's locale-dependent names.
std::string rfc5322_date(TimePoint t) {
  // Indexed by tm_wday (0 is Sunday) and tm_mon (0 is January), so output never depends on the
  // locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // duration_cast truncates, so fractions of a second are dropped.
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  std::tm tm{};
  // gmtime_r writes into the local tm instead of a shared static buffer, so concurrent compose
  // calls do not interfere.
  gmtime_r(&seconds, &tm);
  char text[64];
  // tm_year counts from 1900, hence the addition; the fixed-width fields keep the text well under
  // the 64-byte buffer.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// True only when every byte lies in 0x20..0x7E; any UTF-8 multibyte character fails, and an empty
// string passes.
bool is_printable_ascii(const std::string& text) {
  for (const unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Replaces non-overlapping matches left to right; the search resumes in the original text after
// each match, so inserted text is never rescanned. Example: "\n" to "<br>\n" in "a\nb" gives
// "a<br>\nb".
std::string replace_all(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t last = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, last)) {
    out.append(text, last, at - last);
    out += to;
    last = at + from.size();
  }
  out.append(text, last);
  return out;
}

// Removes every run matching "<[^<]+?>": a "<", one or more characters other than "<", and
// the first ">" after at least one of them.
std::string strip_tags(const std::string& html) {
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    // A "<" that is last or directly followed by another "<" is plain text; with "<<b>" the first
    // "<" is kept and "<b>" is removed.
    if (html[i] == '<' && i + 1 < html.size() && html[i + 1] != '<') {
      // The scan starts after i + 1, so a ">" right after "<" does not end the tag: "<>" alone
      // stays, while "<>>" is removed whole.
      std::size_t j = i + 2;
      while (j < html.size() && html[j] != '<' && html[j] != '>') ++j;
      // If the scan stopped at a "<" or at the end, nothing is removed and this "<" is copied; "1
      // < 2" stays as it is.
      if (j < html.size() && html[j] == '>') {
        i = j + 1;
        continue;
      }
    }
    out += html[i++];
  }
  return out;
}

// Only the text is lowered, so the needle must already be lower case; returns the first match.
std::size_t find_ascii_ci(const std::string& text, const std::string& lower_needle) {
  if (lower_needle.size() > text.size()) return std::string::npos;
  for (std::size_t i = 0; i + lower_needle.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < lower_needle.size() && same; ++k) {
      same = ascii_lower(text[i + k]) == lower_needle[k];
    }
    if (same) return i;
  }
  return std::string::npos;
}

// The two alternatives of the message body.
struct Bodies {
  std::string plain;
  std::string html;
};

// Plain mode: the body as the plain part and, line feeds as "<br>", inside a small document.
// HTML mode: the body without tags as the plain part; footer and pixel go before the first
// closing body tag, or at the end.
Bodies make_bodies(const std::string& body, bool is_html, const std::string& plain_foot,
                   const std::string& html_foot, const std::string& pixel) {
  Bodies bodies;
  if (!is_html) {
    // Plain mode keeps the body as written and adds the plain footer.
    bodies.plain = body + plain_foot;
    // Each line feed gets a "<br>" before it, keeping the line break; footer and pixel follow the
    // paragraph inside the body element.
    bodies.html = "<html><body style=\"font-family:sans-serif;font-size:14px;\"><p>" +
                  replace_all(body, "\n", "<br>\n") + "</p>" + html_foot + pixel + "</body></html>";
    return bodies;
  }
  // Only tags are removed; entities such as "&amp;" stay as written in the plain part.
  bodies.plain = strip_tags(body) + plain_foot;
  const std::string close_tag = "</body>";
  // Matches the first closing body tag in any case, such as "</BODY>".
  const std::size_t close = find_ascii_ci(body, close_tag);
  if (close == std::string::npos) {
    bodies.html = body + html_foot + pixel;
  } else {
    // The matched tag is written back as lower-case "</body>": "<p>Hi</p></BODY></html>" becomes
    // "<p>Hi</p>" + footer + pixel + "</body></html>".
    bodies.html =
        body.substr(0, close) + html_foot + pixel + close_tag + body.substr(close + close_tag.size());
  }
  return bodies;
}

// Reads the whole file; on failure returns false with the system's reason in `error`.
bool read_whole_file(const std::string& path, std::string& bytes, std::string& error) {
  // O_CLOEXEC keeps the descriptor out of any child process started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  // Opening a directory read-only can succeed, so it is rejected here with the EISDIR reason; if
  // fstat itself fails, reading goes ahead.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    error = std::strerror(EISDIR);
    return false;
  }
  // Cleared only after open succeeded, so an early failure leaves the caller's string untouched.
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A zero-byte read is end of file.
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

void set_content(GMimePart* part, const std::string& bytes) {
  // The wrapper is told the bytes carry no transfer encoding; the part is then set to base64, so
  // any byte value and line length survives transport.
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GObjectPtr<GMimeDataWrapper> wrapper(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
}

GObjectPtr<GMimeObject> text_part(const char* subtype, const std::string& text) {
  // Each text part is declared UTF-8 and base64 encoded by set_content.
  GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  set_content(GMIME_PART(part), text);
  return GObjectPtr<GMimeObject>(GMIME_OBJECT(part));
}

// Appends `name` with a value that is already encoded and folded (" value\n").
void append_raw_header(GMimeObject* object, const char* name, const std::string& raw) {
  // The empty header is appended first and then overwritten, so GMime writes the raw value as
  // given after "Name:"; it must start with a space and end with a newline, as encoded_mailbox
  // produces.
  g_mime_object_append_header(object, name, "", nullptr);
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  // Appending puts the new header last, so count - 1 is the one just added.
  GMimeHeader* header = g_mime_header_list_get_header_at(headers, g_mime_header_list_get_count(headers) - 1);
  g_mime_header_set_raw_value(header, raw.c_str());
}

// One mailbox as an address header value; a display name that is not ASCII becomes a UTF-8
// encoded word (GMime would otherwise pick ISO-8859-1), the address stays plain.
std::string encoded_mailbox(const char* header_name, const char* display_name, const std::string& address) {
  GObjectPtr<InternetAddressList> list(internet_address_list_new());
  GObjectPtr<InternetAddress> mailbox(internet_address_mailbox_new(display_name, address.c_str()));
  // Forces UTF-8 for encoding a non-ASCII display name.
  internet_address_set_charset(mailbox.get(), "utf-8");
  internet_address_list_add(list.get(), mailbox.get());
  FormatOptionsPtr options(g_mime_format_options_new());  // LF: GMime's inner line end
  GString* text = g_string_new(header_name);
  g_string_append(text, ": ");
  // The name plus its colon: for "From" this is 5, so "From: Ann <a@b>\n" yields the raw value "
  // Ann <a@b>\n" with its leading space.
  const std::size_t name_length = std::strlen(header_name) + 1;
  internet_address_list_encode(list.get(), options.get(), text);
  std::string raw(text->str + name_length, text->len - name_length);
  g_string_free(text, TRUE);
  // append_raw_header expects the value to end in a newline.
  if (raw.empty() || raw.back() != '\n') raw += '\n';
  return raw;
}

GObjectPtr<GMimeObject> attachment_part(const std::string& base_name, const std::string& bytes,
                                        const std::string& type = "application",
                                        const std::string& subtype = "octet-stream") {
  // Defaults to application/octet-stream; compose_test passes a guessed type.
  GMimePart* part = g_mime_part_new_with_type(type.c_str(), subtype.c_str());
  GObjectPtr<GMimeObject> object(GMIME_OBJECT(part));
  set_content(part, bytes);
  if (is_printable_ascii(base_name)) {
    // The quoted form is written as it stands; GMime would drop the quotes where a token fits.
    std::string quoted = "\"";
    for (const char c : base_name) {
      // Quote and backslash are escaped: the name a"b is written as "a\"b".
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += '"';
    const std::string value = "attachment; filename=" + quoted;
    g_mime_object_set_header(object.get(), "Content-Disposition", value.c_str(), nullptr);
    GMimeHeader* header =
        g_mime_header_list_get_header(g_mime_object_get_header_list(object.get()), "Content-Disposition");
    // Overwrites what set_header stored so the quoted form is written exactly, followed by the
    // newline GMime expects.
    g_mime_header_set_raw_value(header, (" " + value + "\n").c_str());
  } else {
    GObjectPtr<GMimeContentDisposition> disposition(g_mime_content_disposition_new());
    g_mime_content_disposition_set_disposition(disposition.get(), "attachment");
    // Non-ASCII names are written as an RFC 2231 parameter in UTF-8.
    g_mime_content_disposition_set_parameter(disposition.get(), "filename", base_name.c_str());
    GMimeParam* param = g_mime_param_list_get_parameter(
        g_mime_content_disposition_get_parameters(disposition.get()), "filename");
    g_mime_param_set_charset(param, "utf-8");
    g_mime_param_set_encoding_method(param, GMIME_PARAM_ENCODING_METHOD_RFC2231);
    g_mime_object_set_content_disposition(object.get(), disposition.get());
  }
  return object;
}

// The MIME type a file's name suggests; application/octet-stream when it suggests none.
std::pair<std::string, std::string> guessed_type(const std::string& base_name) {
  // Built once and shared by all calls; MatchExtension judges only the name, never the bytes.
  static const QMimeDatabase database;
  const QString name =
      database.mimeTypeForFile(QString::fromStdString(base_name), QMimeDatabase::MatchExtension).name();
  const qsizetype slash = name.indexOf('/');
  // slash is -1 with no slash and 0 with an empty type; both fall back. Example: a name the
  // database maps to "application/pdf" gives {"application", "pdf"}.
  if (slash <= 0 || name == QLatin1String("application/octet-stream")) return {"application", "octet-stream"};
  return {name.left(slash).toStdString(), name.mid(slash + 1).toStdString()};
}

// The message as the bytes DATA carries, CR LF line ends.
std::string to_wire(GMimeObject* root) {
  FormatOptionsPtr format(g_mime_format_options_new());
  // DOS newlines make every line end in CR LF.
  g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
  char* text = g_mime_object_to_string(root, format.get());
  // A null result throws rather than yielding an empty message.
  if (text == nullptr) throw std::runtime_error("the MIME writer produced no message");
  std::string data = text;
  // The text came from GLib allocation, so it is copied and then released with g_free.
  g_free(text);
  return data;
}

void require_from_and_id(const OutgoingMessage& message) {
  // Checked before any GMime object exists; the first missing field throws.
  if (message.from_email.empty()) throw std::invalid_argument("sender account has no 'email'");
  if (message.message_id.empty()) throw std::invalid_argument("message has no Message-ID");
  if (message.to.empty()) throw std::invalid_argument("message has no recipient");
}

}  // namespace

MessageComposer::MessageComposer(const Clock& clock, ActivityLog& log) : clock_(clock), log_(log) {
  // Started here so every compose call finds GMime initialised.
  ensure_gmime_initialised();
}

std::string MessageComposer::plain_footer(const MessageOptions& options) {
  if (!options.include_unsubscribe) return {};
  // Starts with a blank line and a separator line after the body.
  return "\n\n---\nTo unsubscribe, reply with 'UNSUBSCRIBE' in the subject.";
}

std::string MessageComposer::html_footer(const MessageOptions& options) {
  if (!options.include_unsubscribe) return {};
  return "<br><hr><p style=\"color:#888;font-size:12px;\">To unsubscribe, reply with "
         "\"UNSUBSCRIBE\" in the subject.</p>";
}

std::string MessageComposer::tracking_pixel(const TrackingIdentity& tracking, const std::string& tracking_id,
                                            const std::string& to_email) {
  // No pixel unless tracking is configured.
  if (!tracking.configured()) return {};
  // A pixel nobody can fetch counts no open and looks like a spam signal.
  if (!tracking.private_url_ok && unreachable_tracking_url(tracking.tracking_server_url)) return {};
  // The tracking id and recipient address are inserted as given into the query string.
  const std::string url = tracking.tracking_server_url + "/?quorvel=track&a=" + tracking.tracking_app_id +
                          "&id=" + tracking_id + "&e=" + to_email;
  return "<img src=\"" + url + "\" width=\"1\" height=\"1\" style=\"display:none;\" alt=\"\">";
}

std::string MessageComposer::compose(const OutgoingMessage& message, const TrackingIdentity& tracking) const {
  require_from_and_id(message);
  const MessageOptions& options = message.options;
  // A message without a tracking id gets no pixel.
  const std::string pixel =
      message.tracking_id.empty() ? std::string() : tracking_pixel(tracking, message.tracking_id, message.to);
  const Bodies bodies =
      make_bodies(message.body, message.is_html, plain_footer(options), html_footer(options), pixel);

  GObjectPtr<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
  // Plain before HTML: in multipart/alternative the last part a reader can show is preferred (RFC
  // 2046).
  g_mime_multipart_add(alternative.get(), text_part("plain", bodies.plain).get());
  g_mime_multipart_add(alternative.get(), text_part("html", bodies.html).get());

  GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(alternative.get()));

  for (const std::string& path : message.attachments) {
    // The error_code overload keeps exists from throwing; an error counts as not found.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      log_.log("⚠️ Attachment not found, skipping: " + path);
      continue;
    }
    const std::string base_name = std::filesystem::path(path).filename().string();
    std::string bytes;
    std::string error;
    if (!read_whole_file(path, bytes, error)) {
      log_.log("⚠️ Failed to attach " + base_name + ": " + error);
      continue;
    }
    // Here every attachment is application/octet-stream.
    g_mime_multipart_add(mixed.get(), attachment_part(base_name, bytes).get());
    log_.log("📎 Attached: " + base_name);
  }

  // The root is the multipart itself, so its Content-Type comes first and the message
  // headers follow in the order they are appended.
  GMimeObject* root = GMIME_OBJECT(mixed.get());
  const std::string from_address = address_line(message.from_email);
  // The sender's address stands in when there is no display name.
  const std::string& display_name = message.display_name.empty() ? message.from_email : message.display_name;
  g_mime_object_append_header(root, "MIME-Version", "1.0", nullptr);
  // RFC 5322 §3.6 requires an origination date; filters count its absence against a message.
  g_mime_object_append_header(root, "Date", rfc5322_date(clock_.now()).c_str(), nullptr);
  append_raw_header(root, "From", encoded_mailbox("From", single_line(display_name).c_str(), from_address));
  // To carries the bare address, no display name.
  append_raw_header(root, "To", encoded_mailbox("To", nullptr, address_line(message.to)));
  // The utf-8 charset lets GMime encode a non-ASCII subject as encoded words.
  g_mime_object_append_header(root, "Subject", single_line(message.subject).c_str(), "utf-8");
  g_mime_object_append_header(root, "Message-ID", address_line(message.message_id).c_str(), nullptr);
  // RFC 5322 §3.6.4: the parent's id, and the chain that leads to it, oldest first.
  if (!message.in_reply_to.empty())
    g_mime_object_append_header(root, "In-Reply-To", address_line(message.in_reply_to).c_str(), nullptr);
  if (!message.references.empty()) {
    std::string references;
    for (const std::string& id : message.references) {
      // Ids are joined by single spaces in the given order.
      if (!references.empty()) references += ' ';
      references += address_line(id);
    }
    g_mime_object_append_header(root, "References", references.c_str(), nullptr);
  }
  if (options.read_receipt) {
    // Read receipts are requested at the sender's own address.
    g_mime_object_append_header(root, "Disposition-Notification-To", from_address.c_str(), nullptr);
  }
  if (options.include_unsubscribe) {
    // Unsubscribing is a mail to the sender whose subject is UNSUBSCRIBE, matching the body
    // footer.
    const std::string unsubscribe = "<mailto:" + from_address + "?subject=UNSUBSCRIBE>";
    g_mime_object_append_header(root, "List-Unsubscribe", unsubscribe.c_str(), nullptr);
    g_mime_object_append_header(root, "List-Unsubscribe-Post", "List-Unsubscribe=One-Click", nullptr);
  }
  return to_wire(root);
}

// Differs from compose: the body is the only alternative, with no footer, pixel or display name,
// attachment types are guessed, and a test header plus both receipt headers are added.
std::string MessageComposer::compose_test(const OutgoingMessage& message) const {
  require_from_and_id(message);
  GObjectPtr<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
  g_mime_multipart_add(alternative.get(), text_part("plain", message.body).get());
  GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(alternative.get()));
  for (const std::string& path : message.attachments) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      log_.log("⚠️ Attachment not found: " + path);
      continue;
    }
    std::string bytes, error;
    if (!read_whole_file(path, bytes, error)) {
      // This message names the full path rather than only the file name.
      log_.log("⚠️ Failed to attach " + path + ": " + error);
      continue;
    }
    const std::string base_name = std::filesystem::path(path).filename().string();
    const auto [type, subtype] = guessed_type(base_name);
    g_mime_multipart_add(mixed.get(), attachment_part(base_name, bytes, type, subtype).get());
  }

  GMimeObject* root = GMIME_OBJECT(mixed.get());
  const std::string from_address = address_line(message.from_email);
  g_mime_object_append_header(root, "MIME-Version", "1.0", nullptr);
  // RFC 5322 §3.6 requires the origination date of a test message as of any other.
  g_mime_object_append_header(root, "Date", rfc5322_date(clock_.now()).c_str(), nullptr);
  append_raw_header(root, "From", encoded_mailbox("From", nullptr, from_address));
  append_raw_header(root, "To", encoded_mailbox("To", nullptr, address_line(message.to)));
  g_mime_object_append_header(root, "Subject", single_line(message.subject).c_str(), "utf-8");
  g_mime_object_append_header(root, "Message-ID", address_line(message.message_id).c_str(), nullptr);
  g_mime_object_append_header(root, "X-Quorvel-Test", "true", nullptr);
  if (message.options.read_receipt) {
    g_mime_object_append_header(root, "Disposition-Notification-To", from_address.c_str(), nullptr);
    g_mime_object_append_header(root, "Return-Receipt-To", from_address.c_str(), nullptr);
  }
  return to_wire(root);
}

ComposedMessage MessageComposer::compose(const Json& sender, const std::string& to_email,
                                         const std::string& subject, const std::string& body,
                                         const std::vector<std::string>& attachments, bool is_html,
                                         const MessageOptions& options,
                                         const TrackingIdentity& tracking) const {
  // The message is built from the Json fields by outgoing_message; the ids are returned so the
  // caller can record what was sent.
  const OutgoingMessage message =
      outgoing_message(sender, to_email, subject, body, attachments, is_html, options);
  return {compose(message, tracking), message.message_id, message.tracking_id};
}

ComposedMessage MessageComposer::compose_for_contact(const Json& sender, const Json& contact,
                                                     const Json& email_template, bool is_html,
                                                     const MessageOptions& options,
                                                     const TrackingIdentity& tracking) const {
  // The contact must be an object with a non-empty "email" before render_step runs.
  if (!contact.is_object() || json_string(contact, "email").empty())
    throw std::invalid_argument("contact has no 'email'");
  OutgoingMessage message = render_step(sender, contact, email_template, options);
  // The caller's choice overrides whatever render_step set.
  message.is_html = is_html;
  return {compose(message, tracking), message.message_id, message.tracking_id};
}

}  // namespace quorvel
