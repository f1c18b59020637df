/*
 * Implements the file-system interface over POSIX calls and builds the atomic whole-file write on
 * top of it. LocalFileSystem::open hands back a LocalFile that owns the descriptor and records the
 * inode read at open time. write_file_atomically creates a randomly named temporary file beside
 * the target, then appends, syncs, closes, renames it over the target and syncs the folder. Each
 * failure comes back as a Status naming the path and the errno text; about_file swaps the
 * temporary name for the target's name, so one cause reads the same on every attempt.
 */
#include "model/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace quorvel {
namespace {

Status failed(const char* what, const std::filesystem::path& p, int err) {
  return Status::error(std::string(what) + " " + p.string() + ": " + std::strerror(err));
}

class LocalFile final : public WritableFile {
 public:
  LocalFile(int fd, std::filesystem::path path, uint64_t inode) : fd_(fd), path_(std::move(path)), inode_(inode) {}
  ~LocalFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // write may take fewer bytes than asked, so this loops on the remainder. EINTR retries without
  // losing progress; any other error returns with the earlier part already in the file.
  Status append(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed("cannot write", path_, errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Status::ok();
  }
  Status sync() override {
    if (::fdatasync(fd_) != 0) return failed("cannot sync", path_, errno);
    return Status::ok();
  }
  Status truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return failed("cannot truncate", path_, errno);
    return Status::ok();
  }
  // fd_ is cleared before closing, so the destructor never closes the descriptor again, even when
  // this close fails.
  Status close() override {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return failed("cannot close", path_, errno);
    return Status::ok();
  }
  const std::filesystem::path& path() const override { return path_; }
  uint64_t inode() const override { return inode_; }

 private:
  int fd_;
  const std::filesystem::path path_;
  const uint64_t inode_;
};

class LocalFileSystem final : public FileSystem {
 public:
  Status open(const std::filesystem::path& path, Open how, int permissions,
              std::unique_ptr<WritableFile>& out) override {
    // Both modes use O_APPEND, so every append lands at the end. create_new adds O_EXCL, so an
    // existing file is refused rather than reused.
    const int flags = how == Open::create_new ? O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC
                                              : O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    const int fd = ::open(path.c_str(), flags, permissions);
    if (fd < 0) return failed("cannot create", path, errno);
    // The inode comes from the open descriptor rather than the path, so it still names this file
    // after a rename.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return failed("cannot read", path, err);
    }
    out = std::make_unique<LocalFile>(fd, path, static_cast<uint64_t>(st.st_ino));
    return Status::ok();
  }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return failed("cannot replace", to, errno);
    return Status::ok();
  }
  Status link(const std::filesystem::path& from, const std::filesystem::path& to, bool& existed) override {
    existed = false;
    if (::link(from.c_str(), to.c_str()) == 0) return Status::ok();
    // existed is true only for EEXIST; any other link failure leaves it false.
    existed = errno == EEXIST;
    return failed("cannot create", to, errno);
  }
  Status remove(const std::filesystem::path& path) override {
    // A file that is already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed("cannot remove", path, errno);
    return Status::ok();
  }
  Status sync_dir(const std::filesystem::path& dir) override {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed("cannot open folder", dir, errno);
    const int rc = ::fsync(fd);
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    if (rc != 0) return failed("cannot sync folder", dir, err);
    return Status::ok();
  }
};

std::string random_suffix() {
  // Each thread gets its own generator, so concurrent callers share no state. The suffix is 8
  // characters, each one of 36.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(8, 'x');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

FileSystem& FileSystem::local() {
  static LocalFileSystem fs;
  return fs;
}

Status about_file(const Status& status, const std::filesystem::path& tmp, const std::filesystem::path& file) {
  if (status) return status;
  std::string text = status.message();
  const std::string from = tmp.string();
  // The search resumes past the inserted name, so text just written in is never matched again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + file.string().size()))
    text.replace(at, from.size(), file.string());
  return Status::error(std::move(text));
}

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  return folder_of(path) / ("." + path.filename().string() + ".tmp-" + random_suffix());
}

Status write_file_atomically(FileSystem& fs, const std::filesystem::path& path,
                             const std::vector<std::string_view>& pieces, int permissions, uint64_t* inode) {
  const std::filesystem::path tmp = temporary_path_for(path);
  std::unique_ptr<WritableFile> file;
  if (Status st = fs.open(tmp, FileSystem::Open::create_new, permissions, file); !st) return st;
  Status st = Status::ok();
  for (std::string_view piece : pieces)
    if (st = file->append(piece); !st) break;
  if (st) st = file->sync();
  // Close runs even after a failed write, so the descriptor is released. Its error is kept only
  // when nothing failed earlier, so the first cause is the one reported.
  if (Status closed = file->close(); st && !closed) st = closed;
  if (st) st = fs.rename(tmp, path);
  if (!st) {
    // The temporary file is removed on any failure and the result is ignored. After a successful
    // rename it no longer exists under that name.
    fs.remove(tmp);
    return about_file(st, tmp, path);
  }
  if (inode) *inode = file->inode();
  // The rename is durable only once the folder itself is on disk.
  return fs.sync_dir(folder_of(path));
}

}  // namespace quorvel
