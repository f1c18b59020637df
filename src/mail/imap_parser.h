#pragma once
// Incremental parser of the IMAP server-to-client byte stream (RFC 3501 §7, grammar §9).
// Pure: no sockets, no Qt. Malformed or oversized input gives an error result, never an
// abort; after an error the stream is out of step and the connection must be dropped.
// One parser per connection; not thread-safe.
#include <cstddef>
#include <string>
#include <string_view>

#include "mail/imap_response.h"

namespace quorvel {

struct ImapParserLimits {
  std::size_t max_literal_bytes = std::size_t{256} << 20;   // one {n} literal
  std::size_t max_line_bytes = std::size_t{16} << 20;       // one line between literals
  std::size_t max_response_bytes = std::size_t{512} << 20;  // one response, literals included
  // Depth of parenthesised lists that are kept; a list deeper down is read over (bounded by
  // the response size, without recursion) and given as an omitted value.
  std::size_t max_nesting = 64;
};

struct ImapParseResult {
  enum class State { response, need_more, error };
  State state = State::need_more;
  ImapResponse response;  // state == response
  std::string error;      // state == error: what was wrong and where

  bool has_response() const { return state == State::response; }
  bool is_error() const { return state == State::error; }
};

class ImapResponseParser {
 public:
  explicit ImapResponseParser(ImapParserLimits limits = {});

  // Appends bytes received from the server.
  void feed(std::string_view bytes);

  // The next complete response, need_more until one has fully arrived, or an error (which
  // then repeats on every call).
  ImapParseResult next();

  // Bytes received but not yet returned as a response. A client checks this after the
  // STARTTLS reply: anything already buffered was sent in clear text (RFC 3501 §6.2.1).
  std::size_t buffered_bytes() const { return buffer_.size() - start_; }

 private:
  enum class Scan { line, literal };
  bool frame_complete(std::size_t& end);  // false: need more or error_ set
  void compact();

  ImapParserLimits limits_;
  std::string buffer_;
  std::size_t start_ = 0;         // first byte of the current response
  std::size_t line_start_ = 0;    // first byte of the current line of that response
  std::size_t scan_ = 0;          // where the search for the line's CRLF resumes
  std::size_t literal_left_ = 0;  // Scan::literal: bytes still owed by the current literal
  Scan scan_state_ = Scan::line;
  std::string error_;
};

// Parses exactly one complete response (with its final CRLF); anything else is an error.
ImapParseResult parse_imap_response(std::string_view bytes, const ImapParserLimits& limits = {});

}  // namespace quorvel
