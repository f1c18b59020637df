/*
 * Keeps an append-only journal of send records beside a data file, so records made since the last
 * save can be replayed at load. The file is a header line naming the data file it belongs to (the
 * `base` string), then one line per record: decimal length, CRC-32 as 8 hex digits, text. add only
 * queues a numbered record; commit appends and syncs everything queued and raises durable_; fold
 * rewrites the journal around the caller's install step, keeping only records the new data file
 * lacks; recover picks the matching journal at load. Where both mutexes are held, io_mutex_ is
 * taken before queue_mutex_.
 */
#include "model/send_journal.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "model/file_system.h"

namespace quorvel {
namespace {

constexpr std::string_view kMagic = "quorvel-journal 1 base=";

uint32_t checksum(std::string_view text) {
  return static_cast<uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

struct Parsed {
  bool valid = false;  // a header was read
  std::string base;
  std::vector<std::string> records;
  size_t good_size = 0;  // bytes up to the end of the last whole record
  bool torn = false;     // something followed that is not a whole record
};

// Returns valid=false without a newline or the magic prefix; otherwise reads records until the
// first malformed or checksum-failing one. Example: header, "5 <crc> hello\n", then "3 ab" gives
// one record, good_size just past "hello\n", and torn true.
Parsed parse(const std::string& content) {
  Parsed p;
  const size_t eol = content.find('\n');
  if (eol == std::string::npos || content.compare(0, kMagic.size(), kMagic) != 0) return p;
  p.base = content.substr(kMagic.size(), eol - kMagic.size());
  p.valid = true;
  size_t pos = eol + 1;
  p.good_size = pos;
  // <length> <crc32 as 8 hex digits> <text>\n
  while (pos < content.size()) {
    const char* begin = content.data() + pos;
    const char* end = content.data() + content.size();
    size_t length = 0;
    auto [after_length, err] = std::from_chars(begin, end, length);
    // The length must be digits followed directly by a space; anything else ends the readable
    // part.
    if (err != std::errc() || after_length == begin || after_length >= end || *after_length != ' ') break;
    const char* crc_begin = after_length + 1;
    if (end - crc_begin < 9 || crc_begin[8] != ' ') break;
    uint32_t crc = 0;
    // The CRC field must be exactly 8 hex digits; a non-hex character inside stops from_chars
    // early and ends parsing.
    if (std::from_chars(crc_begin, crc_begin + 8, crc, 16).ptr != crc_begin + 8) break;
    const char* text = crc_begin + 9;
    // length + 1 bytes must remain and end in '\n', so a record cut off mid-write is rejected
    // here.
    if (static_cast<size_t>(end - text) < length + 1 || text[length] != '\n') break;
    const std::string_view record(text, length);
    if (checksum(record) != crc) break;
    p.records.emplace_back(record);
    pos = static_cast<size_t>(text + length + 1 - content.data());
    p.good_size = pos;
  }
  p.torn = p.good_size < content.size();
  return p;
}

bool read_whole(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // False when the file cannot be opened or a read fails hard; the caller then skips that file.
  return !in.bad();
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  // A bare file name lives in the current directory, so "." is the folder to list and sync.
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

SendJournal::SendJournal(FileSystem& files, std::filesystem::path path) : files_(files), path_(std::move(path)) {}

SendJournal::~SendJournal() {
  if (file_) file_->close();
}

std::string SendJournal::header(const std::string& base) {
  return std::string(kMagic) + base + "\n";
}

// Example: inode 42 and size 1000 give "42:1000".
std::string SendJournal::identity(uint64_t inode, uint64_t size) {
  return std::to_string(inode) + ":" + std::to_string(size);
}

// Example: text "hi" appends "2 <8 hex digits> hi\n", the form parse reads back.
void SendJournal::encode(const std::string& text, std::string& out) {
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", checksum(text));
  out += std::to_string(text.size());
  out += ' ';
  out += crc;
  out += ' ';
  out += text;
  out += '\n';
}

// Among the journal and any leftover temporary journals, the first whose header base equals `base`
// is used. Other temporary files, and a journal holding no records, are deleted; a journal with
// records under another or unreadable header is renamed aside, never replayed.
SendJournal::Recovered SendJournal::recover(const std::string& base) {
  Recovered result;
  std::lock_guard io(io_mutex_);
  // The journal itself, then new journals of a save that ended between putting the data file
  // in place and renaming its journal.
  std::vector<std::filesystem::path> candidates{path_};
  const std::string tmp_prefix = "." + path_.filename().string() + ".tmp-";
  std::error_code ec;
  // A listing error leaves `ec` set and only path_ itself is checked.
  for (const auto& entry : std::filesystem::directory_iterator(folder_of(path_), ec))
    if (entry.path().filename().string().rfind(tmp_prefix, 0) == 0) candidates.push_back(entry.path());

  std::filesystem::path chosen;
  Parsed chosen_parse;
  for (const auto& candidate : candidates) {
    std::string content;
    if (!read_whole(candidate, content)) continue;
    Parsed p = parse(content);
    if (chosen.empty() && p.valid && p.base == base) {
      chosen = candidate;
      chosen_parse = std::move(p);
      continue;
    }
    if (candidate != path_ || (p.valid && p.records.empty())) {
      files_.remove(candidate);
      continue;
    }
    // Records for another data file: keep them for the user, never apply them here.
    std::string tag = p.valid ? p.base : "unknown";
    // ':' is replaced in the tag, so a base such as "42:1000" gives the suffix "42-1000".
    std::replace(tag.begin(), tag.end(), ':', '-');
    const std::filesystem::path kept = path_.string() + ".unmatched-" + tag;
    if (files_.rename(path_, kept))
      result.notes.push_back("⚠️ The send journal did not belong to the data file; it was kept as " + kept.string());
  }

  if (chosen.empty()) {
    if (Status st = open_fresh(base, {}); !st) result.notes.push_back("❌ The send journal could not be started: " + st.message());
    return result;
  }
  // If this rename fails, the journal stays in use under its temporary name, which file_path_
  // records so fold can remove it later.
  if (chosen != path_) {
    if (files_.rename(chosen, path_)) {
      files_.sync_dir(folder_of(path_));
      chosen = path_;
    }
  }
  std::unique_ptr<WritableFile> file;
  if (Status st = files_.open(chosen, FileSystem::Open::append, 0644, file); !st) {
    // The records can still be replayed; new ones go to a fresh journal once one can be made.
    result.notes.push_back("❌ The send journal could not be opened: " + st.message());
    result.records = std::move(chosen_parse.records);
    broken_ = true;
    return result;
  }
  if (chosen_parse.torn) {
    result.notes.push_back("ℹ️ An incomplete last record of the send journal was ignored");
    // Cutting off the torn tail puts new records right after the last good one; if that fails,
    // broken_ makes commit cut back first.
    if (!file->truncate(chosen_parse.good_size)) broken_ = true;
  }
  file_ = std::move(file);
  file_path_ = chosen;
  size_ = chosen_parse.good_size;
  result.records = std::move(chosen_parse.records);
  return result;
}

void SendJournal::NewFile::discard(FileSystem& files) {
  file->close();
  files.remove(tmp);
}

// Writes the header and the given records to a new temporary file and syncs it; on any failure the
// temporary is removed. On success out.file stays open for appending.
Status SendJournal::write_new(const std::string& base, const std::vector<const Entry*>& entries, NewFile& out) {
  std::string content = header(base);
  for (const Entry* e : entries) encode(e->text, content);
  out.tmp = temporary_path_for(path_);
  out.size = content.size();
  if (Status st = files_.open(out.tmp, FileSystem::Open::create_new, 0644, out.file); !st)
    return about_file(st, out.tmp, path_);
  Status st = out.file->append(content);
  if (st) st = out.file->sync();
  if (!st) out.discard(files_);
  return about_file(st, out.tmp, path_);
}

// Only after the rename and folder sync succeed does the old file handle close, so a failure
// leaves the current journal in use.
Status SendJournal::open_fresh(const std::string& base, const std::vector<const Entry*>& entries) {
  NewFile fresh;
  if (Status st = write_new(base, entries, fresh); !st) return st;
  Status st = files_.rename(fresh.tmp, path_);
  if (st) st = files_.sync_dir(folder_of(path_));
  if (!st) {
    fresh.discard(files_);
    return about_file(st, fresh.tmp, path_);
  }
  if (file_) file_->close();
  file_ = reopened(std::move(fresh.file));
  file_path_ = path_;
  size_ = fresh.size;
  broken_ = false;
  return Status::ok();
}

std::unique_ptr<WritableFile> SendJournal::reopened(std::unique_ptr<WritableFile> file) {
  // Under its final name, so that what the file reports names the journal.
  std::unique_ptr<WritableFile> again;
  // If reopening fails, the handle opened under the temporary name is kept; it still points at the
  // renamed file.
  if (!files_.open(path_, FileSystem::Open::append, 0644, again)) return file;
  file->close();
  return again;
}

// Records only enter memory here; nothing is on disk until a commit covers this number.
uint64_t SendJournal::add(std::string segment, std::string record) {
  std::lock_guard q(queue_mutex_);
  const uint64_t number = next_++;
  queue_.push_back({number, std::move(segment), std::move(record)});
  return number;
}

uint64_t SendJournal::last() const {
  std::lock_guard q(queue_mutex_);
  return next_ - 1;
}

// A number already durable returns at once; otherwise every queued record is written, not only
// those up to `number`.
Status SendJournal::commit(uint64_t number) {
  std::lock_guard io(io_mutex_);
  if (durable_ >= number) return Status::ok();
  {
    std::lock_guard q(queue_mutex_);
    std::move(queue_.begin(), queue_.end(), std::back_inserter(unwritten_));
    queue_.clear();
  }
  if (!file_) return Status::error("the send journal is not open");
  if (broken_) {
    // A failed append or sync left the file's end unknown: cut it back to what was synced.
    if (Status st = file_->truncate(size_); !st) return st;
    broken_ = false;
  }
  std::string text;
  for (const Entry& e : unwritten_) encode(e.text, text);
  Status st = file_->append(text);
  if (st) st = file_->sync();
  // Records stay in unwritten_, so the next commit retries them after cutting the file back to
  // size_.
  if (!st) {
    broken_ = true;
    if (file_->truncate(size_)) broken_ = false;
    return st;
  }
  size_ += text.size();
  bytes_appended_ += text.size();
  if (!unwritten_.empty()) durable_ = unwritten_.back().number;
  std::move(unwritten_.begin(), unwritten_.end(), std::back_inserter(written_));
  unwritten_.clear();
  return Status::ok();
}

// `written` maps a segment to the newest record number the new data file already holds; other
// segments use `others`. Example: {"a": 10}, others 5: a#12 and b#6 are kept, a#9 is dropped.
Status SendJournal::fold(const std::string& base, const std::map<std::string, uint64_t>& written, uint64_t others,
                         const std::function<Status()>& install) {
  std::lock_guard io(io_mutex_);
  {
    std::lock_guard q(queue_mutex_);
    std::move(queue_.begin(), queue_.end(), std::back_inserter(unwritten_));
    queue_.clear();
  }
  // What the new data file lacks: records added after its segment was taken.
  std::vector<const Entry*> keep;
  uint64_t newest = durable_;
  for (const auto* list : {&written_, &unwritten_})
    for (const Entry& e : *list) {
      newest = std::max(newest, e.number);
      const auto it = written.find(e.segment);
      if (e.number > (it == written.end() ? others : it->second)) keep.push_back(&e);
    }

  NewFile fresh;
  // The journal for the new data file is synced before install, so once install succeeds a journal
  // matching it already exists.
  if (Status st = write_new(base, keep, fresh); !st) return st;
  if (Status st = install(); !st) {
    fresh.discard(files_);
    return about_file(st, fresh.tmp, path_);
  }
  // The new data file is in place, and its journal is on disk under the temporary name, where
  // loading finds it should the rename below not happen.
  std::filesystem::path now_at = fresh.tmp;
  if (files_.rename(fresh.tmp, path_) && files_.sync_dir(folder_of(path_))) now_at = path_;
  if (file_) file_->close();
  // Deletes an earlier journal still under a temporary name, unless it is the one now in use.
  if (!file_path_.empty() && file_path_ != path_ && file_path_ != now_at) files_.remove(file_path_);
  file_ = now_at == path_ ? reopened(std::move(fresh.file)) : std::move(fresh.file);
  file_path_ = now_at;
  size_ = fresh.size;
  broken_ = false;
  std::vector<Entry> kept;
  kept.reserve(keep.size());
  for (const Entry* e : keep) kept.push_back(*e);
  written_ = std::move(kept);
  unwritten_.clear();
  // Records dropped by the fold count as durable, so a later commit for them returns at once.
  durable_ = newest;
  return Status::ok();
}

size_t SendJournal::unfolded() const {
  std::lock_guard io(io_mutex_);
  std::lock_guard q(queue_mutex_);
  // Records held in memory since the last fold, whether on disk or still queued.
  return written_.size() + unwritten_.size() + queue_.size();
}

uint64_t SendJournal::bytes_appended() const {
  std::lock_guard io(io_mutex_);
  return bytes_appended_;
}

}  // namespace quorvel
