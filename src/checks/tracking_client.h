#pragma once
// Fetches recorded pixel opens from the open-tracking service and marks the contacts, and
// runs the service's pixel and health requests. Called on campaign and check threads
// without campaign_lock held.
#include <string>

namespace quorvel {

class ActivityLog;
class AppState;
class Clock;
class DataStore;
class TrackingCredentials;

struct TrackingTestResult {
  enum class Kind { ok, warning, error };
  Kind kind;
  std::string text;  // the status line shown by the settings tab
};

class TrackingClient {
 public:
  // `ca_file` adds a trusted CA for the service's certificate (tests).
  TrackingClient(AppState& state, DataStore& store, TrackingCredentials& credentials, ActivityLog& log,
                 const Clock& clock, std::string ca_file = {});

  // Number of contacts newly marked as opened.
  int check_tracking_pixel_opens();
  // Requests the pixel as a mail client would, with a test tracking id.
  TrackingTestResult test_tracking_pixel(const std::string& user_agent = {});

  // The pixel URL placed in a message.
  static std::string pixel_url(const std::string& base_url, const std::string& app_id,
                               const std::string& tracking_id, const std::string& recipient);
  static constexpr const char* kTestRecipient = "pixel-test@quorvel.invalid";

 private:
  AppState& state_;
  DataStore& store_;
  TrackingCredentials& credentials_;
  ActivityLog& log_;
  const Clock& clock_;
  const std::string ca_file_;
};

}  // namespace quorvel
