#pragma once
// Reads comma-separated text (RFC 4180) one record at a time, as spreadsheet programs save it.
// A field may be quoted: then it holds commas, line breaks and doubled quotes. Records end in
// CR LF, LF or a lone CR; a last record without a line end is read; a UTF-8 byte-order mark at
// the start is dropped. Lines with nothing on them are skipped (spreadsheet programs write none;
// a line of only commas is a record of empty fields). Lenient where spreadsheet programs are: a
// quote inside an unquoted field is text, and text after a closing quote joins the field.
// Errors, naming the line: a quoted field still open at the end of the text, and text that is not
// UTF-8 (its encoding is not guessed; a wrong guess would put wrong names and addresses in mail).
// Pure; a reader belongs to one thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace quorvel {

class CsvReader {
 public:
  // `text` must outlive the reader.
  explicit CsvReader(std::string_view text);

  // Reads the next record into `fields`, reusing its strings; false at the end of the text or
  // on an error, which status() then holds.
  bool next(std::vector<std::string>& fields);
  const Status& status() const { return status_; }
  // 1-based line on which the record last read starts.
  std::size_t line() const { return record_line_; }

  // Every record of `text`.
  static Status read_all(std::string_view text, std::vector<std::vector<std::string>>& records);

 private:
  bool read_quoted(std::string& field);
  void read_unquoted_tail(std::string& field);
  std::size_t count_line_ends(std::size_t from, std::size_t to) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;  // line of pos_
  std::size_t record_line_ = 0;
  Status status_ = Status::ok();
};

}  // namespace quorvel
