#include "mail/curl_global.h"

#include <curl/curl.h>

namespace quorvel {

bool ensure_curl_global_init() {
  // A function-local static is initialised once even under concurrent first calls; before
  // 7.84 curl_global_init itself was not thread-safe, so it must never run twice at once.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace quorvel
