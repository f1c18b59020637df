#pragma once
// ImapTransport over QSslSocket, driven only through the blocking wait functions, so it works
// on threads without a Qt event loop (a QCoreApplication must exist in the process).
// Thread: the socket is created by open() on the calling thread; that thread must make every
// later call and destroy the transport (or close() it first). Certificate chain and host-name
// verification are always on.
#include <filesystem>
#include <memory>

#include "mail/imap_transport.h"

namespace quorvel {

class ImapSocketTransport final : public ImapTransport {
 public:
  // `ca_file`: PEM file of the CA certificates to trust; empty means the system's trust store.
  explicit ImapSocketTransport(std::filesystem::path ca_file = {});
  ~ImapSocketTransport() override;
  ImapSocketTransport(const ImapSocketTransport&) = delete;
  ImapSocketTransport& operator=(const ImapSocketTransport&) = delete;

  ImapStatus open(const std::string& host, std::uint16_t port, bool tls, const std::string& verify_name,
                  Deadline deadline) override;
  ImapStatus start_tls(Deadline deadline) override;
  ImapStatus write(std::string_view bytes, Deadline deadline) override;
  ImapStatus read(std::string& out, Deadline deadline) override;
  void close() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel
