// Fuzz entry point for the IMAP response parser: arbitrary bytes in, never a crash, a hang or
// unbounded memory. The bytes are fed in uneven pieces to exercise resumption, and every
// FETCH response that parses is also run through the message and BODYSTRUCTURE readers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/imap_message.h"
#include "mail/imap_parser.h"

int imap_parser_fuzz_one_input(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  ImapParserLimits limits;
  limits.max_literal_bytes = 1 << 20;  // keep one run small; the limit logic is the same
  limits.max_line_bytes = 1 << 16;
  limits.max_response_bytes = 2 << 20;
  ImapResponseParser parser(limits);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t offset = 0;
  std::size_t piece = 1;
  for (;;) {
    if (offset < input.size()) {
      const std::size_t n = piece < input.size() - offset ? piece : input.size() - offset;
      parser.feed(input.substr(offset, n));
      offset += n;
      piece = piece * 3 % 97 + 1;
    }
    const ImapParseResult r = parser.next();
    if (r.is_error()) break;
    if (r.has_response()) {
      if (r.response.name == "FETCH") {
        ImapMessage message;
        (void)merge_fetch_response(r.response, message);
        if (message.body_structure) (void)message.body_structure->parts();
      }
      continue;
    }
    if (offset >= input.size()) break;  // need_more with nothing left to feed
  }
  (void)parse_imap_response(input, limits);
  return 0;
}
