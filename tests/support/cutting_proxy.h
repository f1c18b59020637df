#pragma once
// A TCP relay on 127.0.0.1 in front of a loopback server, to lose a connection at a chosen
// point: once the server has sent `cut_after` bytes through it (over all connections), the
// relay closes both sides, as a dropped link does. Without a limit it only counts. One
// connection is relayed at a time, on a thread of the relay's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quorvel::testing {

class CuttingProxy {
 public:
  CuttingProxy(std::uint16_t server_port, std::optional<std::uint64_t> cut_after)
      : server_port_(server_port), cut_after_(cut_after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    wake_ = ::eventfd(0, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || wake_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::listen(listener_, 8) != 0)
      throw std::runtime_error("cannot open the relay's loopback port");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CuttingProxy() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(listener_);
    ::close(wake_);
  }
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // Bytes relayed from the server to clients so far.
  std::uint64_t server_bytes() const { return server_bytes_; }
  bool cut() const { return cut_; }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }

  static bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // False when the relay is told to stop.
  bool wait(int fd, short& fd_events, int other = -1, short* other_events = nullptr) {
    pollfd fds[3] = {{wake_, POLLIN, 0}, {fd, POLLIN, 0}, {other, POLLIN, 0}};
    if (::poll(fds, other < 0 ? 2 : 3, -1) < 0 || (fds[0].revents & POLLIN)) return false;
    fd_events = fds[1].revents;
    if (other_events) *other_events = fds[2].revents;
    return true;
  }

  void serve() {
    for (short events = 0; wait(listener_, events);) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in addr = loopback(server_port_);
      const bool relay =
          server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
      const bool go_on = !relay || pass(client, server);
      if (server >= 0) ::close(server);
      ::close(client);
      if (!go_on) return;
    }
  }

  // Relays until either side closes or the limit is reached; false when told to stop.
  bool pass(int client, int server) {
    char buffer[16384];
    for (;;) {
      short from_client = 0, from_server = 0;
      if (!wait(client, from_client, server, &from_server)) return false;
      if (from_client & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0 || !send_all(server, buffer, static_cast<std::size_t>(n))) return true;
      }
      if (from_server & (POLLIN | POLLHUP | POLLERR)) {
        std::size_t room = sizeof buffer;
        if (cut_after_)
          room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *cut_after_ - server_bytes_));
        const ssize_t n = room == 0 ? 0 : ::recv(server, buffer, room, 0);
        if (n > 0) server_bytes_ += static_cast<std::uint64_t>(n);
        if (n > 0 && !send_all(client, buffer, static_cast<std::size_t>(n))) return true;
        if (cut_after_ && server_bytes_ >= *cut_after_) {
          cut_ = true;
          ::shutdown(client, SHUT_RDWR);
          return true;
        }
        if (n <= 0) return true;
      }
    }
  }

  std::uint16_t server_port_;
  std::optional<std::uint64_t> cut_after_;
  int listener_ = -1;
  int wake_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::uint64_t> server_bytes_{0};
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

}  // namespace quorvel::testing
