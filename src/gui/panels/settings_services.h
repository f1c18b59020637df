#pragma once
// What the Settings tab and its health check need from the application, cut by the composition
// root; everything here outlives the tab.
#include <chrono>
#include <functional>
#include <string>

namespace quorvel {

class ActivityLog;
class Clock;
class Dispatcher;
class TrackingClient;
class TrackingCredentials;
class WorkerThreads;
struct AppPaths;

struct SettingsServices {
  TrackingCredentials& tracking;
  TrackingClient& tracking_client;  // the pixel test
  ActivityLog& log;
  Dispatcher& dispatcher;  // worker results come back through it
  Clock& clock;
  WorkerThreads& workers;
  const AppPaths& paths;
  std::function<bool()> check_connection;  // one probe of the connectivity monitor
  std::string ca_file = {};                // trusted CAs for an HTTPS service (tests)
  std::chrono::milliseconds health_check_pause{500};
};

}  // namespace quorvel
