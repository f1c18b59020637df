/*
 * Implements the IMAP transport over a QSslSocket using only blocking waits. open resolves the
 * host, tries each address in turn against one shared deadline, and can start TLS at once.
 * start_tls, write and read then work on the single socket held in Impl, and close drops it. Each
 * Qt error becomes an ImapStatus whose message names the peer. Name resolution runs on a detached
 * thread so that the caller's deadline bounds it, and each connection attempt gets a freshly
 * configured socket with peer verification on.
 */
#include "mail/imap_socket_transport.h"

#include <netdb.h>
#include <sys/socket.h>

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QStringList>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, as the int that Qt wait functions take. It is 0 once the
// deadline has passed and is capped at 0x7fffffff, so a deadline far ahead waits about 24.8 days
// instead of overflowing.
int ms_left(ImapTransport::Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

std::string text(const QString& s) {
  return s.toStdString();
}

// State shared by the resolving thread and the waiting caller through a shared_ptr; done, error
// and addresses are touched only under mutex.
struct Resolution {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  int error = 0;
  std::vector<std::string> addresses;
};

// getaddrinfo has no time-out of its own: it runs on a detached thread, and a caller whose
// deadline passes leaves it behind (the shared state outlives whichever side ends last).
ImapStatus resolve(const std::string& host, ImapTransport::Deadline deadline,
                   std::vector<QHostAddress>& out) {
  QHostAddress literal;
  // A host that already parses as an IPv4 or IPv6 address skips the lookup entirely.
  if (literal.setAddress(QString::fromStdString(host))) {
    out.push_back(literal);
    return ImapStatus::success();
  }
  auto state = std::make_shared<Resolution>();
  try {
    // The lambda copies host and holds its own shared_ptr, so it can finish after resolve has
    // returned on a time-out.
    std::thread([state, host] {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* list = nullptr;
      const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
      std::vector<std::string> found;
      // The rc check skips the list when the lookup failed. Each entry is turned back into numeric
      // text so that QHostAddress can parse it.
      for (addrinfo* a = list; rc == 0 && a; a = a->ai_next) {
        char buf[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0)
          found.emplace_back(buf);
      }
      if (list) ::freeaddrinfo(list);
      // The results are published under the lock and the waiter is woken. If the waiter has
      // already timed out, the results are dropped with the last shared_ptr.
      std::lock_guard lock(state->mutex);
      state->error = rc;
      state->addresses = std::move(found);
      state->done = true;
      state->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return ImapStatus::failure(ImapFailure::connect, "cannot resolve " + host + ": " + e.what());
  }
  std::unique_lock lock(state->mutex);
  // The predicate guards against spurious wake-ups; false means the deadline passed before done
  // was set.
  if (!state->done_cv.wait_until(lock, deadline, [&] { return state->done; }))
    return ImapStatus::failure(ImapFailure::timeout, "resolving " + host + " timed out");
  if (state->error != 0)
    return ImapStatus::failure(ImapFailure::connect,
                               "cannot resolve " + host + ": " + ::gai_strerror(state->error));
  for (const auto& a : state->addresses) {
    QHostAddress address(QString::fromStdString(a));
    // Entries that do not parse and duplicates are dropped, keeping getaddrinfo's order, so each
    // address is tried once.
    if (!address.isNull() && std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  // Reached when the lookup succeeded but no entry survived conversion.
  if (out.empty())
    return ImapStatus::failure(ImapFailure::connect, "cannot resolve " + host + ": no address");
  return ImapStatus::success();
}

}  // namespace

struct ImapSocketTransport::Impl {
  std::filesystem::path ca_file;
  std::unique_ptr<QSslSocket> socket;
  std::string peer;  // "host:port" for messages

  // Builds the message for a connection that ended or failed mid-transfer, using the socket's own
  // error text, so socket must be non-null here.
  ImapStatus closed_status() const {
    return ImapStatus::failure(ImapFailure::protocol,
                               "connection to " + peer + " closed: " + text(socket->errorString()));
  }

  // Runs on each new socket before connectToHost, so the configuration is in place for a
  // handshake, whether it starts at once or after STARTTLS.
  ImapStatus configure(const std::string& verify_name) {
    if (!QSslSocket::supportsSsl())
      return ImapStatus::failure(ImapFailure::tls,
                                 "TLS is not available: " + text(QSslSocket::sslLibraryVersionString()));
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // A given CA file replaces the default CA list. A file with no readable PEM certificate fails
    // instead of falling back to the system store.
    if (!ca_file.empty()) {
      const auto certificates =
          QSslCertificate::fromPath(QString::fromStdString(ca_file.string()), QSsl::Pem);
      if (certificates.isEmpty())
        return ImapStatus::failure(ImapFailure::tls,
                                   "no CA certificate could be read from " + ca_file.string());
      config.setCaCertificates(certificates);
    }
    // VerifyPeer makes the handshake fail on a chain that does not reach a trusted CA or a
    // certificate that does not match the verify name.
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(config);
    socket->setPeerVerifyName(QString::fromStdString(verify_name));
    return ImapStatus::success();
  }
};

ImapSocketTransport::ImapSocketTransport(std::filesystem::path ca_file) : impl_(std::make_unique<Impl>()) {
  impl_->ca_file = std::move(ca_file);
}

ImapSocketTransport::~ImapSocketTransport() {
  close();
}

ImapStatus ImapSocketTransport::open(const std::string& host, std::uint16_t port, bool tls,
                                     const std::string& verify_name, Deadline deadline) {
  // Any earlier connection is dropped first, so open can be called again on the same transport.
  close();
  impl_->peer = host + ":" + std::to_string(port);
  std::vector<QHostAddress> addresses;
  if (ImapStatus s = resolve(host, deadline, addresses); !s.ok()) return s;

  std::string last_error = "no address";
  bool timed_out = false;
  for (const auto& address : addresses) {
    // All attempts share one deadline: with 10 s left and the first address taking 4 s to fail,
    // the second address gets about 6 s.
    const int ms = ms_left(deadline);
    if (ms == 0) break;
    // A fresh socket per address, so no error state carries over from a refused attempt.
    impl_->socket = std::make_unique<QSslSocket>();
    // An empty verify_name means the certificate is checked against host.
    if (ImapStatus s = impl_->configure(verify_name.empty() ? host : verify_name); !s.ok()) return s;
    impl_->socket->connectToHost(address, port);
    if (impl_->socket->waitForConnected(ms)) {
      // With tls set, the handshake starts straight away; otherwise the caller may call start_tls
      // later.
      return tls ? start_tls(deadline) : ImapStatus::success();
    }
    // The error text and kind are saved before close() destroys the socket. A time-out ends the
    // loop because the wait consumed the remaining time.
    last_error = text(impl_->socket->errorString());
    timed_out = impl_->socket->error() == QAbstractSocket::SocketTimeoutError;
    close();
    if (timed_out) break;
  }
  // Reports a time-out also when addresses were left untried because no time remained.
  if (timed_out || ms_left(deadline) == 0)
    return ImapStatus::failure(ImapFailure::timeout, "connecting to " + impl_->peer + " timed out");
  return ImapStatus::failure(ImapFailure::connect, "cannot connect to " + impl_->peer + ": " + last_error);
}

ImapStatus ImapSocketTransport::start_tls(Deadline deadline) {
  QSslSocket* socket = impl_->socket.get();
  // Requires a connected socket; it serves both open with tls and a later STARTTLS.
  if (!socket || socket->state() != QAbstractSocket::ConnectedState)
    return ImapStatus::failure(ImapFailure::protocol, "not connected");
  socket->startClientEncryption();
  if (socket->waitForEncrypted(ms_left(deadline))) return ImapStatus::success();
  // Handshake errors such as a chain or host-name mismatch are reported before a time-out, since
  // they name the cause.
  const auto errors = socket->sslHandshakeErrors();
  if (!errors.isEmpty()) {
    QStringList texts;
    for (const auto& e : errors) texts << e.errorString();
    return ImapStatus::failure(ImapFailure::tls,
                               "TLS handshake with " + impl_->peer + " failed: " + text(texts.join("; ")));
  }
  if (socket->error() == QAbstractSocket::SocketTimeoutError || ms_left(deadline) == 0)
    return ImapStatus::failure(ImapFailure::timeout, "TLS handshake with " + impl_->peer + " timed out");
  return ImapStatus::failure(ImapFailure::tls,
                             "TLS handshake with " + impl_->peer + " failed: " + text(socket->errorString()));
}

ImapStatus ImapSocketTransport::write(std::string_view bytes, Deadline deadline) {
  QSslSocket* socket = impl_->socket.get();
  if (!socket || socket->state() != QAbstractSocket::ConnectedState)
    return ImapStatus::failure(ImapFailure::protocol, "not connected");
  // A short or negative count from write is treated as a closed connection.
  if (socket->write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
    return impl_->closed_status();
  // Both the plain and the encrypted buffers must drain before success is returned.
  while (socket->bytesToWrite() > 0 || socket->encryptedBytesToWrite() > 0) {
    const int ms = ms_left(deadline);
    if (ms == 0) return ImapStatus::failure(ImapFailure::timeout, "sending to " + impl_->peer + " timed out");
    // A failed wait on a socket that is still connected loops back to the deadline check instead
    // of failing.
    if (!socket->waitForBytesWritten(ms) && socket->state() != QAbstractSocket::ConnectedState)
      return impl_->closed_status();
  }
  return ImapStatus::success();
}

// Appends whatever bytes are available and returns as soon as at least one has arrived; framing
// into responses is left to the caller.
ImapStatus ImapSocketTransport::read(std::string& out, Deadline deadline) {
  QSslSocket* socket = impl_->socket.get();
  if (!socket) return ImapStatus::failure(ImapFailure::protocol, "not connected");
  for (;;) {
    // Data already buffered is delivered even after the server has closed the connection.
    if (socket->bytesAvailable() > 0) {
      const QByteArray data = socket->readAll();
      out.append(data.constData(), static_cast<std::size_t>(data.size()));
      return ImapStatus::success();
    }
    if (socket->state() != QAbstractSocket::ConnectedState) return impl_->closed_status();
    const int ms = ms_left(deadline);
    if (ms == 0)
      return ImapStatus::failure(ImapFailure::timeout, "waiting for " + impl_->peer + " timed out");
    // False on time-out or close, both checked above; any other error ends the wait.
    if (!socket->waitForReadyRead(ms) && socket->bytesAvailable() == 0 &&
        socket->error() != QAbstractSocket::SocketTimeoutError &&
        socket->state() == QAbstractSocket::ConnectedState)
      return impl_->closed_status();
  }
}

// abort drops the connection at once without flushing pending writes. After reset, write, read and
// start_tls see a null socket and fail with "not connected".
void ImapSocketTransport::close() {
  if (impl_->socket) {
    impl_->socket->abort();
    impl_->socket.reset();
  }
}

}  // namespace quorvel
