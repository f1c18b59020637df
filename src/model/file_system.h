#pragma once
// Every write of the program's files goes through this interface, so that tests can make the
// disk full, an fsync fail or a folder read-only, and see what the program does about it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quorvel {

class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `data` at the end of the file; on failure part of it may have been written.
  virtual Status append(std::string_view data) = 0;
  // Makes what was appended durable (the data, and the size where it changed).
  virtual Status sync() = 0;
  // Cuts the file back to `size` bytes, e.g. after a failed append.
  virtual Status truncate(uint64_t size) = 0;
  virtual Status close() = 0;
  virtual const std::filesystem::path& path() const = 0;
  // The file's identity on its device: it survives a rename.
  virtual uint64_t inode() const = 0;
};

class FileSystem {
 public:
  enum class Open {
    create_new,  // fails when the file exists
    append,      // created when missing, written at its end
  };

  virtual ~FileSystem() = default;
  virtual Status open(const std::filesystem::path& path, Open how, int permissions,
                      std::unique_ptr<WritableFile>& out) = 0;
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // A second name for `from`; `existed` tells a failure because `to` is already there.
  virtual Status link(const std::filesystem::path& from, const std::filesystem::path& to, bool& existed) = 0;
  virtual Status remove(const std::filesystem::path& path) = 0;
  // Makes renames and new names in `dir` durable.
  virtual Status sync_dir(const std::filesystem::path& dir) = 0;

  // The machine's own file system.
  static FileSystem& local();
};

// A failure on the temporary file `tmp`, told under the name of the file it stands for: the
// cause reads the same each time, so it can be logged once.
Status about_file(const Status& status, const std::filesystem::path& tmp, const std::filesystem::path& file);

// A new file beside `path`, named so that a loader can recognise and remove it.
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

// Writes the pieces to a temporary file beside `path`, syncs it, renames it over `path` and
// syncs the folder: afterwards `path` holds either the old or the new content. `inode`, when
// given, receives the new file's identity.
Status write_file_atomically(FileSystem& fs, const std::filesystem::path& path,
                             const std::vector<std::string_view>& pieces, int permissions = 0644,
                             uint64_t* inode = nullptr);

}  // namespace quorvel
