#pragma once
// The changes that must be on disk before the program goes on (a delivery's marker and outcome,
// a sender's daily count), kept as small records appended to a file beside the data file, so
// that recording one never rewrites the data file. The data file's save folds the records into
// that file and starts the journal again; loading replays the records the data file lacks.
//
// The journal names the data file it continues (by its inode and size): a journal whose data file was
// replaced some other way (an edit, a restored copy) is set aside rather than replayed onto it.
// A torn last record (a crash during an append) is ignored.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"

namespace quorvel {

class FileSystem;
class WritableFile;

class SendJournal {
 public:
  SendJournal(FileSystem& files, std::filesystem::path path);
  ~SendJournal();
  SendJournal(const SendJournal&) = delete;
  SendJournal& operator=(const SendJournal&) = delete;

  struct Recovered {
    std::vector<std::string> records;  // in the order they were added
    std::vector<std::string> notes;    // for the log: a journal set aside, a torn record ignored
  };
  // The data file's identity as the journal names it: its inode and size ("" when there is none).
  static std::string identity(uint64_t inode, uint64_t size);

  // Start-up, before anything is added: reads the records that continue the data file `base`
  // and opens the journal for appending.
  Recovered recover(const std::string& base);

  // Queues a record (one line of text). The caller holds the lock that orders the changes, so
  // the records' order is the changes' order. `segment` names the part of the data file the
  // change belongs to. Returns the record's number.
  uint64_t add(std::string segment, std::string record);
  // The number of the last record added.
  uint64_t last() const;
  // Writes and syncs every record up to `number`; it is durable once this returns ok.
  Status commit(uint64_t number);

  // The data file's save. `written` is what each segment of the new file includes (records up
  // to that number; a segment not named: up to `others`). `install` puts the new data file,
  // whose identity is `base`, in place. The journal then holds only the records the new file
  // lacks. On failure the journal is as it was.
  Status fold(const std::string& base, const std::map<std::string, uint64_t>& written, uint64_t others,
              const std::function<Status()>& install);

  // Records added since the last fold.
  size_t unfolded() const;
  // Bytes appended by commit() since construction.
  uint64_t bytes_appended() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  struct Entry {
    uint64_t number;
    std::string segment;
    std::string text;
  };
  // A journal written and synced under a temporary name beside the journal's own.
  struct NewFile {
    std::filesystem::path tmp;
    std::unique_ptr<WritableFile> file;
    size_t size = 0;
    void discard(FileSystem& files);
  };
  Status write_new(const std::string& base, const std::vector<const Entry*>& entries, NewFile& out);
  Status open_fresh(const std::string& base, const std::vector<const Entry*>& entries);
  std::unique_ptr<WritableFile> reopened(std::unique_ptr<WritableFile> file);
  static std::string header(const std::string& base);
  static void encode(const std::string& text, std::string& out);

  FileSystem& files_;
  const std::filesystem::path path_;

  mutable std::mutex queue_mutex_;  // taken inside the caller's lock: short
  std::deque<Entry> queue_;         // added, not yet taken for writing; queue_mutex_
  uint64_t next_ = 1;               // queue_mutex_

  mutable std::mutex io_mutex_;     // commits and folds follow one another; never inside queue_mutex_
  std::unique_ptr<WritableFile> file_;
  std::filesystem::path file_path_;  // where file_ is: path_, or a new journal a rename left behind
  uint64_t size_ = 0;                // of file_, all synced
  std::vector<Entry> written_;       // in file_ and synced
  std::vector<Entry> unwritten_;     // taken from the queue, a write failed
  uint64_t durable_ = 0;             // every record up to it is on disk
  bool broken_ = false;              // file_ may end in a torn record: only a fold mends it
  uint64_t bytes_appended_ = 0;
};

}  // namespace quorvel
