#pragma once
// The machine's file system, with faults on demand: a full disk, a failing sync, a failing
// rename, a read-only folder. A fault hits the files whose name contains a given text.
#include <atomic>
#include <mutex>
#include <string>

#include "model/file_system.h"

namespace quorvel::testing {

class FaultyFileSystem final : public FileSystem {
 public:
  enum class Fault {
    disk_full,     // appends write part of their data, then fail
    sync_fails,    // syncs fail (after the data may or may not have reached the disk)
    rename_fails,  // renames onto a matching name fail
    read_only,     // nothing matching can be created, renamed or removed
  };

  // From now on `fault` hits every file whose name contains `match` ("" matches all).
  void inject(Fault fault, std::string match = "");
  void heal();

  Status open(const std::filesystem::path& path, Open how, int permissions,
              std::unique_ptr<WritableFile>& out) override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Status link(const std::filesystem::path& from, const std::filesystem::path& to, bool& existed) override;
  Status remove(const std::filesystem::path& path) override;
  Status sync_dir(const std::filesystem::path& dir) override;

  // Failures injected so far.
  int failures() const { return failures_.load(); }
  // Whether `fault` hits `path` now; counts a failure when it does.
  bool hits(Fault fault, const std::filesystem::path& path);

 private:
  mutable std::mutex mutex_;
  bool active_ = false;  // mutex_
  Fault fault_{};        // mutex_
  std::string match_;    // mutex_
  std::atomic<int> failures_{0};
};

}  // namespace quorvel::testing
