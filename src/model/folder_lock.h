#pragma once
// One process per working folder: an exclusive flock(2) on a dedicated file in the folder, held
// for as long as the object lives (the program keeps it to its very end). The kernel drops the
// lock when the process dies, however it dies, so a crash never leaves the folder locked.
// flock, not fcntl: its locks belong to the open file, so a second lock in the same process is
// refused as well (fcntl locks of one process never conflict, and any close drops them all).
// The lock file is never removed: a process could lock a removed file while another creates a
// new one, and both would think they hold the folder. Any thread.
#include <filesystem>
#include <memory>
#include <string>

namespace quorvel {

class FolderLock {
 public:
  static constexpr const char* kFileName = ".quorvel.lock";

  enum class Refusal {
    none,    // the lock is ours
    in_use,  // another process (or another lock of this one) holds it
    error,   // the lock file cannot be opened or locked
  };
  struct Attempt {
    std::unique_ptr<FolderLock> lock;  // set when the lock is ours
    Refusal refusal = Refusal::none;
    // in_use: the holder's process id as it wrote it, or empty; error: what failed.
    std::string detail;
  };

  // Never waits. Creates the lock file if there is none; a refused attempt changes no byte of
  // any file in the folder. The holder writes its process id into the file, for the message of
  // the next one who tries.
  static Attempt acquire(const std::filesystem::path& folder);

  // Ends the lock.
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  FolderLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  const int fd_;
  const std::filesystem::path path_;
};

}  // namespace quorvel
