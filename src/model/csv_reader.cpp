#include "model/csv_reader.h"

#include <simdjson.h>

// Written here: Qt has no CSV reader, and Debian's libcsv (code unchanged since 2017, a C
// callback interface that tells no line numbers) would be a dependency for a hundred lines.

namespace quorvel {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_field_end(char c) {
  return c == ',' || c == '\n' || c == '\r';
}

// 1-based line of the first line that is not UTF-8, 0 when all are. Line ends are ASCII and
// never inside a multi-byte sequence, so the text can be cut at them.
std::size_t first_line_not_utf8(std::string_view text) {
  if (simdjson::validate_utf8(text.data(), text.size())) return 0;
  std::size_t line = 1;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    if (!simdjson::validate_utf8(text.data() + start, end - start)) return line;
    if (end == text.size()) return line;  // unreachable: the whole text was invalid
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    ++line;
  }
}

std::string& slot(std::vector<std::string>& fields, std::size_t n) {
  if (n == fields.size()) fields.emplace_back();
  std::string& field = fields[n];
  field.clear();
  return field;
}

}  // namespace

CsvReader::CsvReader(std::string_view text) : text_(text) {
  if (text_.substr(0, kBom.size()) == kBom) text_.remove_prefix(kBom.size());
  if (const std::size_t bad = first_line_not_utf8(text_))
    status_ = Status::error("Line " + std::to_string(bad) + " is not UTF-8 text; save the file as UTF-8");
}

std::size_t CsvReader::count_line_ends(std::size_t from, std::size_t to) const {
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (text_[i] == '\n')
      ++n;
    else if (text_[i] == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n'))
      ++n;
  }
  return n;
}

bool CsvReader::read_quoted(std::string& field) {
  const std::size_t start_line = line_;
  ++pos_;  // the opening quote
  while (true) {
    const std::size_t quote = text_.find('"', pos_);
    if (quote == std::string_view::npos) {
      status_ = Status::error("Line " + std::to_string(start_line) +
                              ": a quoted field has no closing quote before the end of the file");
      pos_ = text_.size();
      return false;
    }
    line_ += count_line_ends(pos_, quote);
    field.append(text_.data() + pos_, quote - pos_);
    pos_ = quote + 1;
    if (pos_ < text_.size() && text_[pos_] == '"') {  // a doubled quote stands for one
      field += '"';
      ++pos_;
      continue;
    }
    return true;
  }
}

// What follows a closing quote up to the next separator joins the field, quotes and all, as
// spreadsheet programs read `"ab"cd` as abcd.
void CsvReader::read_unquoted_tail(std::string& field) {
  const std::size_t start = pos_;
  while (pos_ < text_.size() && !is_field_end(text_[pos_])) ++pos_;
  field.append(text_.data() + start, pos_ - start);
}

bool CsvReader::next(std::vector<std::string>& fields) {
  if (!status_) return false;
  // Lines with nothing on them hold no record.
  while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
    if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
  }
  if (pos_ >= text_.size()) return false;

  record_line_ = line_;
  std::size_t n = 0;
  while (true) {
    std::string& field = slot(fields, n++);
    if (pos_ < text_.size() && text_[pos_] == '"' && !read_quoted(field)) {
      fields.resize(n);
      return false;
    }
    read_unquoted_tail(field);
    if (pos_ >= text_.size()) break;
    const char c = text_[pos_++];
    if (c == ',') continue;
    if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    ++line_;
    break;
  }
  fields.resize(n);
  return true;
}

Status CsvReader::read_all(std::string_view text, std::vector<std::vector<std::string>>& records) {
  CsvReader reader(text);
  std::vector<std::string> fields;
  // Each record's strings move into the table: every field is copied out of the text once.
  while (reader.next(fields)) {
    records.push_back(std::move(fields));
    fields.clear();
  }
  return reader.status();
}

}  // namespace quorvel
