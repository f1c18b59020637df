#pragma once
// Blocking HTTP(S) GET over libcurl, for the tracking service. Any thread.
// TLS always verifies the chain and the host name; `ca_file` adds a trusted CA (tests).
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

struct HttpResponse {
  bool ok = false;    // a response arrived (whatever its status)
  long status = 0;
  std::string body;
  std::string error;  // why no response arrived
};

HttpResponse http_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                      std::chrono::seconds timeout, const std::string& ca_file = {});

}  // namespace quorvel
