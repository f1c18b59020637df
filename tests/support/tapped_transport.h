#pragma once
// A real IMAP connection with the test in the middle: the TLS socket of ImapSocketTransport,
// plus a look at each command before it goes out and a chance to change what the server says
// before the client reads it (whole lines, literals as they come). For what no real server
// can be made to do at a chosen moment. Used on one thread, like the socket it wraps.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "mail/imap_socket_transport.h"

namespace quorvel::testing {

struct TransportTaps {
  std::function<void(std::string_view)> before_write;    // each write, before it is sent
  std::function<std::string(std::string)> server_lines;  // complete lines, may rewrite
};

class TappedTransport final : public ImapTransport {
 public:
  TappedTransport(std::filesystem::path ca_file, TransportTaps taps)
      : socket_(std::move(ca_file)), taps_(std::move(taps)) {}

  ImapStatus open(const std::string& host, std::uint16_t port, bool tls, const std::string& verify_name,
                  Deadline deadline) override {
    return socket_.open(host, port, tls, verify_name, deadline);
  }
  ImapStatus start_tls(Deadline deadline) override { return socket_.start_tls(deadline); }
  ImapStatus write(std::string_view bytes, Deadline deadline) override {
    if (taps_.before_write) taps_.before_write(bytes);
    return socket_.write(bytes, deadline);
  }
  ImapStatus read(std::string& out, Deadline deadline) override {
    if (!taps_.server_lines) return socket_.read(out, deadline);
    for (;;) {
      const std::size_t end = pending_.rfind("\r\n");
      if (end != std::string::npos) {
        out += taps_.server_lines(pending_.substr(0, end + 2));
        pending_.erase(0, end + 2);
        return ImapStatus::success();
      }
      if (ImapStatus s = socket_.read(pending_, deadline); !s.ok()) return s;
    }
  }
  void close() override { socket_.close(); }

 private:
  ImapSocketTransport socket_;
  TransportTaps taps_;
  std::string pending_;
};

}  // namespace quorvel::testing
