#pragma once
// The settings tab's health check: internet access, the tracking service, its pixel and its
// opens API, each step reported as coloured lines. run() blocks on the network (each request at
// most 10 s) and runs on a thread of its own; it reaches the window only through its sink.
#include <chrono>
#include <functional>
#include <string>

#include "model/tracking_credentials.h"

namespace quorvel {

class Clock;

enum class HealthColor { normal, green, red, orange, blue };

class HealthCheck {
 public:
  // Called on the check thread, in order.
  struct Sink {
    std::function<void(const std::string& text, HealthColor color)> line;
    std::function<void(const std::string& text)> status;
  };
  struct Options {
    std::string ca_file;                   // trusted CAs for an HTTPS service (tests); empty: the system's
    std::chrono::milliseconds pause{500};  // after each step, so that each can be read as it comes
    // Where the credentials file goes, for the notice shown without a tracking identity.
    std::string credentials_path;
  };

  // `check_connection` is one probe of the connectivity monitor; `identity` is read when run.
  HealthCheck(std::function<bool()> check_connection, TrackingIdentity identity, Clock& clock,
              Options options);

  // The four steps; false when one failed (then the steps after it wrote nothing).
  bool run(const Sink& sink) const;

  static constexpr int kSteps = 4;

 private:
  struct Failed {
    std::string reason;
  };
  void heading(const Sink& sink, int number, const char* status, const char* title) const;
  void pause() const;
  void internet(const Sink& sink) const;
  void server(const Sink& sink) const;
  void pixel(const Sink& sink) const;
  void opens(const Sink& sink) const;
  void no_identity(const Sink& sink) const;

  const std::function<bool()> check_connection_;
  const TrackingIdentity identity_;
  Clock& clock_;
  const Options options_;
};

}  // namespace quorvel
