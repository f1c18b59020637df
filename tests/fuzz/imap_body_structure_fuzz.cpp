// libFuzzer target: arbitrary bytes as the BODYSTRUCTURE of a FETCH response. Never a crash, a
// hang or a leak; and a structure that is read numbers its parts consistently (every number
// once, each found again by find()) and gives every part a lower-case type and subtype.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "mail/imap_message.h"
#include "mail/imap_parser.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Type and subtype as the header form of a message needs them: present and lower-cased.
void check_type(const quorvel::ImapBodyPart& part) {
  check(!part.type.empty() && !part.subtype.empty());
  for (const std::string* text : {&part.type, &part.subtype})
    for (const char c : *text) check(c < 'A' || c > 'Z');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  ImapParserLimits limits;
  limits.max_literal_bytes = 1 << 16;
  limits.max_line_bytes = 1 << 16;
  limits.max_response_bytes = 1 << 20;
  limits.max_nesting = 6;  // so that lists read over as too deep come up often
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ImapParseResult r =
      parse_imap_response("* 1 FETCH (UID 7 BODYSTRUCTURE " + std::string(bytes) + ")\r\n", limits);
  if (!r.has_response()) return 0;
  ImapMessage message;
  if (!merge_fetch_response(r.response, message).ok() || !message.body_structure) return 0;
  check(message.body_structure_error.empty());
  const ImapBodyPart& root = *message.body_structure;
  check_type(root);
  check(root.contains_type(root.content_type()));
  std::set<std::string> numbers;
  for (const ImapPartInfo& part : root.parts()) {
    check(!part.part_number.empty());
    check(numbers.insert(part.part_number).second);
    const ImapBodyPart* found = root.find(part.part_number);
    check(found != nullptr && found->content_type() == part.content_type);
    check_type(*found);
  }
  return 0;
}
