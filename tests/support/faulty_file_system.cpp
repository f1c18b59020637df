/*
 * Implements the fault switch and the file wrapper behind FaultyFileSystem. open, rename, link and
 * remove call hits() before passing the call to local(). Each file opened through it is wrapped in
 * a FaultyFile, so its appends and syncs consult hits() as well. Only one fault with one match
 * text is active at a time, guarded by the mutex, while the failure count is atomic.
 */
#include "support/faulty_file_system.h"

#include <cerrno>
#include <cstring>

namespace quorvel::testing {
namespace {

// Produces messages such as "cannot write <path>: " followed by strerror's text for the errno
// given.
Status failed(const char* what, const std::filesystem::path& p, int err) {
  return Status::error(std::string(what) + " " + p.string() + ": " + std::strerror(err));
}

class FaultyFile final : public WritableFile {
 public:
  FaultyFile(FaultyFileSystem& fs, std::unique_ptr<WritableFile> real) : fs_(fs), real_(std::move(real)) {}

  Status append(std::string_view data) override {
    // For a 10-byte append, 5 bytes are written before ENOSPC is returned; if that partial write
    // itself fails, its own status is returned instead.
    if (fs_.hits(FaultyFileSystem::Fault::disk_full, path())) {
      // What fits before the disk is full reaches the file.
      if (Status st = real_->append(data.substr(0, data.size() / 2)); !st) return st;
      return failed("cannot write", path(), ENOSPC);
    }
    return real_->append(data);
  }
  Status sync() override {
    if (fs_.hits(FaultyFileSystem::Fault::sync_fails, path())) return failed("cannot sync", path(), EIO);
    return real_->sync();
  }
  // Truncate and close are passed through and are never faulted.
  Status truncate(uint64_t size) override { return real_->truncate(size); }
  Status close() override { return real_->close(); }
  const std::filesystem::path& path() const override { return real_->path(); }
  uint64_t inode() const override { return real_->inode(); }

 private:
  FaultyFileSystem& fs_;
  std::unique_ptr<WritableFile> real_;
};

}  // namespace

void FaultyFileSystem::inject(Fault fault, std::string match) {
  std::lock_guard g(mutex_);
  active_ = true;
  fault_ = fault;
  match_ = std::move(match);
}

void FaultyFileSystem::heal() {
  std::lock_guard g(mutex_);
  active_ = false;
}

bool FaultyFileSystem::hits(Fault fault, const std::filesystem::path& path) {
  {
    std::lock_guard g(mutex_);
    // Only the file name is searched, not its folders, so a match text that appears only in a
    // directory name does not hit.
    if (!active_ || fault_ != fault || path.filename().string().find(match_) == std::string::npos) return false;
  }
  // Counted after the lock is released; failures_ is atomic, so this needs no mutex.
  ++failures_;
  return true;
}

Status FaultyFileSystem::open(const std::filesystem::path& path, Open how, int permissions,
                              std::unique_ptr<WritableFile>& out) {
  // Checked before the real open, so a read-only hit creates nothing on disk.
  if (hits(Fault::read_only, path)) return failed("cannot create", path, EROFS);
  std::unique_ptr<WritableFile> real;
  if (Status st = local().open(path, how, permissions, real); !st) return st;
  out = std::make_unique<FaultyFile>(*this, std::move(real));
  return Status::ok();
}

Status FaultyFileSystem::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (hits(Fault::read_only, to)) return failed("cannot replace", to, EROFS);
  // Both checks test the target name; since only one fault is active at a time, at most one of
  // them can hit.
  if (hits(Fault::rename_fails, to)) return failed("cannot replace", to, EIO);
  return local().rename(from, to);
}

Status FaultyFileSystem::link(const std::filesystem::path& from, const std::filesystem::path& to, bool& existed) {
  // Cleared before any fault can return, so a failed call never leaves a stale true behind.
  existed = false;
  if (hits(Fault::read_only, to)) return failed("cannot create", to, EROFS);
  return local().link(from, to, existed);
}

Status FaultyFileSystem::remove(const std::filesystem::path& path) {
  if (hits(Fault::read_only, path)) return failed("cannot remove", path, EROFS);
  return local().remove(path);
}

// Syncing a folder is passed through and is never faulted.
Status FaultyFileSystem::sync_dir(const std::filesystem::path& dir) { return local().sync_dir(dir); }

}  // namespace quorvel::testing
