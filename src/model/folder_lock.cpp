#include "model/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel {
namespace {

std::string errno_text(const char* what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// The process id the holder wrote, when it is one; reading changes nothing in the file.
std::string read_holder(int fd) {
  char buf[32];
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return {};
  std::string text(buf, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
  return text;
}

}  // namespace

FolderLock::Attempt FolderLock::acquire(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kFileName;
  Attempt attempt;
  // O_CLOEXEC: a child process must not inherit the descriptor and with it the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // A lock file we may not write still locks: flock needs no write access.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) {
    attempt.refusal = Refusal::error;
    attempt.detail = errno_text("cannot open", path, errno);
    return attempt;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      attempt.refusal = Refusal::in_use;
      attempt.detail = read_holder(fd);
    } else {
      attempt.refusal = Refusal::error;
      attempt.detail = errno_text("cannot lock", path, error);
    }
    ::close(fd);
    return attempt;
  }
  // Only the holder writes, and only its own id; a read-only lock file keeps what it holds.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  attempt.lock.reset(new FolderLock(fd, path));
  return attempt;
}

FolderLock::~FolderLock() {
  ::close(fd_);
}

}  // namespace quorvel
