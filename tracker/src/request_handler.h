#pragma once
// The query interface, independent of the HTTP library: one request target in, one reply out.
//   ?quorvel=track&a=APP&id=TRACKING_ID&e=RECIPIENT  -> always 200 and the GIF (records the open)
//   ?quorvel=opens&app_id=APP&secret=SECRET[&limit=N] -> JSON; wrong id/secret is 200, success false
//   ?quorvel=test                                    -> JSON with the database counts
// Anything else is a 4xx JSON error. Any thread may call handle() at the same time.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "open_store.h"

namespace quorvel::tracker {

class QueryString;

inline constexpr const char* kServiceName = "quorvel-tracker";
inline constexpr const char* kServiceVersion = "1.0.0";

struct Reply {
  int status = 200;
  std::string content_type;
  std::string body;
  bool no_cache = true;
  std::string operation;  // for the request log; never holds a parameter value
  std::string detail;     // for the request log (a storage error); never holds a secret
};

struct HandlerLimits {
  size_t max_value_bytes = 1024;  // per parameter; addresses are at most 254 bytes
  size_t max_user_agent_bytes = 512;
  int64_t max_page = 1000;  // opens per reply; the rest come with the next fetch
};

class RequestHandler {
 public:
  using Clock = std::function<int64_t()>;  // microseconds since the epoch, UTC

  explicit RequestHandler(OpenStore& store, HandlerLimits limits = {}, Clock clock = {});

  // `target` is the raw request target, e.g. "/?quorvel=test".
  Reply handle(std::string_view target, std::string_view user_agent, std::string_view client_ip) const;

 private:
  Reply track(const QueryString& query, std::string_view user_agent, std::string_view client_ip) const;
  Reply opens(const QueryString& query) const;
  Reply test() const;

  OpenStore& store_;
  const HandlerLimits limits_;
  const Clock clock_;
};

// At most `max` bytes of `text`, with every byte outside printable ASCII shown as '?'.
std::string printable(std::string_view text, size_t max);

}  // namespace quorvel::tracker
