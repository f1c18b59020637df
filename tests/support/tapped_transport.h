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
  // Each write, before it is sent. It may return a command line of the test's own, tagged
  // ("t1 NOOP\r\n"), to run first: the untagged lines of its answer reach the client ahead of
  // the answer to the client's command, its tagged completion does not.
  std::function<std::string(std::string_view)> before_write;
  // Complete lines from the server, which may be rewritten.
  std::function<std::string(std::string)> server_lines;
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
    const std::string own = taps_.before_write ? taps_.before_write(bytes) : std::string();
    if (!own.empty()) {
      if (ImapStatus s = socket_.write(own, deadline); !s.ok()) return s;
      const std::string tagged = own.substr(0, own.find(' ') + 1);
      std::string answer;
      std::size_t at;
      while ((at = tagged_line(answer, tagged)) == std::string::npos ||
             answer.find("\r\n", at) == std::string::npos)
        if (ImapStatus s = socket_.read(answer, deadline); !s.ok()) return s;
      pending_ += answer.substr(0, at);
    }
    return socket_.write(bytes, deadline);
  }
  ImapStatus read(std::string& out, Deadline deadline) override {
    for (;;) {
      const std::size_t end = pending_.rfind("\r\n");
      if (end != std::string::npos) {
        std::string lines = pending_.substr(0, end + 2);
        out += taps_.server_lines ? taps_.server_lines(std::move(lines)) : lines;
        pending_.erase(0, end + 2);
        return ImapStatus::success();
      }
      if (ImapStatus s = socket_.read(pending_, deadline); !s.ok()) return s;
    }
  }
  void close() override { socket_.close(); }

 private:
  // Where the line that starts with `tag` begins in `text`, or npos.
  static std::size_t tagged_line(const std::string& text, const std::string& tag) {
    if (text.rfind(tag, 0) == 0) return 0;
    const std::size_t at = text.find("\r\n" + tag);
    return at == std::string::npos ? at : at + 2;
  }

  ImapSocketTransport socket_;
  TransportTaps taps_;
  std::string pending_;
};

}  // namespace quorvel::testing
