#pragma once
// libcurl's process-wide set-up, done once before the first easy handle. Any thread.
namespace quorvel {

// Calls curl_global_init exactly once per process; later calls return at once. Returns
// false when that one initialisation failed (every later call then returns false too).
bool ensure_curl_global_init();

}  // namespace quorvel
