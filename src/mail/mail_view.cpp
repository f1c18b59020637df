#include "mail/mail_view.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "mail/mail_text.h"
#include "model/address.h"

namespace quorvel {

namespace {

struct ObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Deeper trees are not walked further: no real message nests this far, and hostile input
// must not exhaust the stack or the time.
constexpr int kMaxDepth = 64;
constexpr int kMaxGroupDepth = 8;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Unfolding removes the line breaks of folds and keeps the blank that follows them; a raw
// value holds no other line breaks.
std::string unfold(const char* raw) {
  std::string out;
  if (raw == nullptr) return out;
  for (const char* p = raw; *p != '\0'; ++p)
    if (*p != '\r' && *p != '\n') out += *p;
  return std::string(trim_blanks(out));
}

void collect_headers(GMimeObject* object, std::vector<std::pair<gint64, MailHeader>>& out) {
  if (object == nullptr) return;
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  if (list == nullptr) return;
  const int count = g_mime_header_list_get_count(list);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* name = header != nullptr ? g_mime_header_get_name(header) : nullptr;
    if (name == nullptr) continue;
    out.emplace_back(g_mime_header_get_offset(header),
                     MailHeader{name, unfold(g_mime_header_get_raw_value(header))});
  }
}

// GMime keeps a message's Content-* fields on its MIME part; the stream offsets put the two
// lists back into the order they had in the message.
std::vector<MailHeader> message_headers(GMimeMessage* message) {
  std::vector<std::pair<gint64, MailHeader>> found;
  collect_headers(GMIME_OBJECT(message), found);
  collect_headers(g_mime_message_get_mime_part(message), found);
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MailHeader> headers;
  headers.reserve(found.size());
  for (auto& entry : found) headers.push_back(std::move(entry.second));
  return headers;
}

GObjectPtr<GMimeMessage> parse_message(std::string_view bytes) {
  ensure_gmime_initialised();
  if (bytes.empty()) return nullptr;
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  return GObjectPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

GObjectPtr<GMimeObject> parse_part(std::string_view bytes) {
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  return GObjectPtr<GMimeObject>(g_mime_parser_construct_part(parser.get(), nullptr));
}

// RFC 2046 §5.1.1 bchars.
bool is_boundary_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// The boundary of the first "--boundary" line that comes back later in `body` (as a delimiter
// or the closing one): a multipart body whose Content-Type lost its boundary parameter, or
// names another one, still shows its own. Only the first few such lines are tried, each a scan
// of the body: a real body's first delimiter comes first, and a hostile one cannot make this
// quadratic.
std::optional<std::string> guessed_boundary(std::string_view body) {
  constexpr int kCandidates = 8;
  int tried = 0;
  std::size_t start = 0;
  while (start < body.size() && tried < kCandidates) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || is_blank(line.back()))) line.remove_suffix(1);
    if (line.size() < 3 || line.size() > 72 || line.substr(0, 2) != "--") continue;
    std::string_view boundary = line.substr(2);
    if (!std::all_of(boundary.begin(), boundary.end(), is_boundary_char)) continue;
    ++tried;
    if (body.find("\n--" + std::string(boundary), start - 1) == std::string_view::npos) continue;
    return std::string(boundary);
  }
  return std::nullopt;
}

std::vector<MailHeader> parse_header_block(std::string_view bytes) {
  // A header block quoted in a report may start with an empty line.
  while (!bytes.empty() && (bytes.front() == '\r' || bytes.front() == '\n')) bytes.remove_prefix(1);
  const GObjectPtr<GMimeMessage> message = parse_message(bytes);
  if (!message) return {};
  return message_headers(message.get());
}

bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

const char* first_raw_value(GMimeObject* object, std::string_view name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  if (list == nullptr) return nullptr;
  const int count = g_mime_header_list_get_count(list);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    const char* header_name = g_mime_header_get_name(header);
    if (header_name != nullptr && iequals(header_name, name)) return g_mime_header_get_raw_value(header);
  }
  return nullptr;
}

// The first Content-Type field decides; one that does not parse means text/plain (RFC 2045
// §5.2). Without the field GMime's default applies (message/rfc822 inside a digest).
std::string part_type(GMimeObject* object) {
  if (const char* raw = first_raw_value(object, "Content-Type")) {
    std::string value = unfold(raw);
    std::string_view media(value);
    media = media.substr(0, media.find(';'));
    const std::size_t slash = media.find('/');
    if (slash == std::string_view::npos) return "text/plain";
    const std::string_view type = trim_blanks(media.substr(0, slash));
    const std::string_view subtype = trim_blanks(media.substr(slash + 1));
    if (!is_token(type) || !is_token(subtype)) return "text/plain";
    return ascii_lower(type) + "/" + ascii_lower(subtype);
  }
  GMimeContentType* content_type = g_mime_object_get_content_type(object);
  if (content_type == nullptr) return "text/plain";
  const char* type = g_mime_content_type_get_media_type(content_type);
  const char* subtype = g_mime_content_type_get_media_subtype(content_type);
  if (type == nullptr || subtype == nullptr) return "text/plain";
  return ascii_lower(type) + "/" + ascii_lower(subtype);
}

std::string decoded_content(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  GObjectPtr<GMimeStream> memory(g_mime_stream_mem_new());
  if (g_mime_data_wrapper_write_to_stream(content, memory.get()) < 0) return {};
  // Read back through the stream rather than the GByteArray: its header comes from GLib's
  // slice allocator, whose recycling ThreadSanitizer cannot see and reports as a race.
  g_mime_stream_reset(memory.get());
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = g_mime_stream_read(memory.get(), buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Charset converted to UTF-8 where GMime knows the charset; what remains invalid is dropped.
std::string decoded_text(GMimePart* part) {
  if (GMIME_IS_TEXT_PART(part)) {
    if (char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part))) {
      std::string out = drop_invalid_utf8(text);
      g_free(text);
      return out;
    }
  }
  return drop_invalid_utf8(decoded_content(part));
}

void append_addresses(InternetAddressList* list, int depth, std::vector<std::string>& out) {
  if (list == nullptr || depth > kMaxGroupDepth) return;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
      if (addr == nullptr) continue;
      std::string normal = normalize_email(addr);
      if (!normal.empty()) out.push_back(std::move(normal));
    } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
      append_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), depth + 1, out);
    }
  }
}

}  // namespace

void ensure_gmime_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Fills a MailView from GMime objects; lives here so that GMime stays out of the header.
class MailViewBuilder {
 public:
  static void walk(GMimeObject* root, MailView& view) {
    struct Item {
      GMimeObject* object;
      int depth;
      bool enclosed;  // inside a returned message: its parts are not the report's own
    };
    std::vector<Item> stack{{root, 0, false}};
    while (!stack.empty()) {
      const Item item = stack.back();
      stack.pop_back();
      const std::string type = part_type(item.object);
      view.part_types_.push_back(type);
      if (GMIME_IS_MULTIPART(item.object)) {
        if (item.depth >= kMaxDepth) continue;
        GMimeMultipart* multipart = GMIME_MULTIPART(item.object);
        for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i) {
          GMimeObject* child = g_mime_multipart_get_part(multipart, i);
          if (child != nullptr) stack.push_back({child, item.depth + 1, item.enclosed});
        }
      } else if (GMIME_IS_MESSAGE_PART(item.object)) {
        GMimeMessage* enclosed = g_mime_message_part_get_message(GMIME_MESSAGE_PART(item.object));
        if (enclosed == nullptr) continue;
        if (!item.enclosed) view.returned_headers_.push_back(message_headers(enclosed));
        GMimeObject* body = g_mime_message_get_mime_part(enclosed);
        if (body != nullptr && item.depth < kMaxDepth) stack.push_back({body, item.depth + 1, true});
      } else if (GMIME_IS_PART(item.object)) {
        add_leaf(GMIME_PART(item.object), type, item.enclosed, view);
      }
    }
  }

  // A multipart root in which GMime found no part: its boundary is missing or matches nothing,
  // which some mailers do to their reports. Split it again at the delimiters its body shows;
  // failing that, its body is all text.
  static void recover(GMimeObject* root, MailView& view) {
    const std::string type = part_type(root);
    const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(root));
    const std::string body = prologue != nullptr ? prologue : "";
    if (const std::optional<std::string> boundary = guessed_boundary(body)) {
      const std::string rebuilt = "Content-Type: " + type + "; boundary=\"" + *boundary + "\"\r\n\r\n" + body;
      const GObjectPtr<GMimeObject> part = parse_part(rebuilt);
      if (part && GMIME_IS_MULTIPART(part.get()) &&
          g_mime_multipart_get_count(GMIME_MULTIPART(part.get())) > 0) {
        walk(part.get(), view);
        return;
      }
    }
    view.part_types_.push_back(type);
    view.text_ = drop_invalid_utf8(body);
  }

  static void add_leaf(GMimePart* part, const std::string& type, bool enclosed, MailView& view) {
    if (type == "message/delivery-status") {
      view.delivery_status_texts_.push_back(drop_invalid_utf8(decoded_content(part)));
    } else if (type == "message/global-delivery-status") {
      view.global_delivery_status_texts_.push_back(drop_invalid_utf8(decoded_content(part)));
    } else if (enclosed) {
      return;
    } else if (type == "message/disposition-notification" ||
               type == "message/global-disposition-notification") {
      view.disposition_notification_texts_.push_back(drop_invalid_utf8(decoded_content(part)));
    } else if (type == "text/rfc822-headers" || type == "message/global-headers") {
      view.returned_headers_.push_back(parse_header_block(decoded_content(part)));
    } else if (type == "text/plain" || type == "text/html") {
      if (!view.text_.empty()) view.text_ += '\n';
      view.text_ += decoded_text(part);
    }
  }
};

MailView MailView::from_message(std::string_view bytes) {
  MailView view;
  view.has_body_ = true;
  const GObjectPtr<GMimeMessage> message = parse_message(bytes);
  GMimeObject* body = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
  if (message) view.headers_ = message_headers(message.get());
  if (body == nullptr) {
    view.part_types_ = {"text/plain"};
    return view;
  }
  view.is_multipart_ = GMIME_IS_MULTIPART(body);
  if (view.is_multipart_ && g_mime_multipart_get_count(GMIME_MULTIPART(body)) == 0)
    MailViewBuilder::recover(body, view);
  else
    MailViewBuilder::walk(body, view);
  return view;
}

MailView MailView::from_headers(std::string_view header_block, std::vector<std::string> part_types,
                                bool is_multipart) {
  MailView view;
  view.headers_ = parse_header_block(header_block);
  for (std::string& type : part_types) type = ascii_lower(type);
  view.part_types_ = std::move(part_types);
  if (view.part_types_.empty()) view.part_types_ = {"text/plain"};
  view.is_multipart_ = is_multipart;
  return view;
}

bool MailView::has_header(std::string_view name) const {
  return std::any_of(headers_.begin(), headers_.end(),
                     [&](const MailHeader& h) { return iequals(h.name, name); });
}

std::string MailView::header_value(std::string_view name) const {
  for (const MailHeader& h : headers_)
    if (iequals(h.name, name)) return h.value;
  return {};
}

std::vector<std::string> MailView::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const MailHeader& h : headers_)
    if (iequals(h.name, name)) values.push_back(h.value);
  return values;
}

std::vector<MailHeader> parse_header_fields(std::string_view block) {
  return parse_header_block(block);
}

std::vector<std::string> message_id_tokens(std::string_view header_value) {
  std::vector<std::string> tokens;
  std::size_t open = header_value.find('<');
  while (open != std::string_view::npos) {
    const std::size_t close = header_value.find('>', open + 1);
    if (close == std::string_view::npos) break;
    // "<a <b@c>": the last "<" before the ">" opens the token.
    const std::size_t reopen = header_value.rfind('<', close);
    std::string_view token = header_value.substr(reopen + 1, close - reopen - 1);
    while (!token.empty() && (is_blank(token.front()) || token.front() == '\r' || token.front() == '\n'))
      token.remove_prefix(1);
    while (!token.empty() && (is_blank(token.back()) || token.back() == '\r' || token.back() == '\n'))
      token.remove_suffix(1);
    if (!token.empty()) tokens.emplace_back(token);
    open = header_value.find('<', close + 1);
  }
  return tokens;
}

std::vector<std::string> parse_address_list(std::string_view header_value) {
  ensure_gmime_initialised();
  std::vector<std::string> out;
  const std::string value(header_value);  // GMime reads up to the first NUL
  GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, value.c_str()));
  append_addresses(list.get(), 0, out);
  return out;
}

}  // namespace quorvel
