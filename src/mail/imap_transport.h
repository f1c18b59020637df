#pragma once
// The byte stream under ImapClient: a TCP connection that speaks TLS from the start or is
// upgraded by STARTTLS. A seam: ImapSocketTransport is the real one, tests script their own.
// Each call blocks the calling thread until it is done or its deadline passes.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/imap_status.h"

namespace quorvel {

class ImapTransport {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  virtual ~ImapTransport() = default;

  // Connects to host:port; with `tls`, also completes a TLS handshake that verifies the
  // certificate chain and `verify_name`. Failures: connect, tls, timeout.
  virtual ImapStatus open(const std::string& host, std::uint16_t port, bool tls,
                          const std::string& verify_name, Deadline deadline) = 0;
  // Upgrades the open plain connection to TLS, verifying the name given to open().
  // Failures: tls, timeout.
  virtual ImapStatus start_tls(Deadline deadline) = 0;
  // Sends all of `bytes`. Failures: protocol (connection lost), timeout.
  virtual ImapStatus write(std::string_view bytes, Deadline deadline) = 0;
  // Waits for data and appends at least one byte to `out`. Failures: protocol (the server
  // closed the connection), timeout.
  virtual ImapStatus read(std::string& out, Deadline deadline) = 0;
  // Drops the connection at once; safe to call when not open.
  virtual void close() = 0;
};

}  // namespace quorvel
