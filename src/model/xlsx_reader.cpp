#include "model/xlsx_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <orcus/sax_parser.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "model/xlsx_number_format.h"

// The package is read with the library's zip archive and XML parser, and the few parts that
// hold cell text are interpreted here: its spreadsheet import filter (0.17) drops inline-string
// cells, reads every sheet, and reads the styles only after the sheets.

namespace quorvel {
namespace {

constexpr std::size_t kMaxRows = 1048576;  // the format's limits (ECMA-376 Part 1, 18.3.1.73)
constexpr std::size_t kMaxColumns = 16384;
// Padding makes every cell a string; beyond this the grid could not hold the sheet anyway.
constexpr std::size_t kMaxCells = 20'000'000;
// Deflate cannot expand more than about 1032 times; a larger claim is a damaged entry.
constexpr std::uint64_t kMaxExpansion = 1100;
constexpr std::uint64_t kMaxPartBytes = std::uint64_t{1} << 30;

// A failure whose text the user reads as it stands.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// The zip reader believes the sizes in the central directory and allocates them before reading,
// so a damaged size field could ask for gigabytes; look at them first, as it will find them.
void check_zip_directory(std::string_view b) {
  const std::size_t end = b.rfind(std::string_view("PK\x05\x06", 4));
  if (end == std::string_view::npos || end + 22 > b.size())
    throw ReadError("The file is not an XLSX workbook (it is not a zip archive)");
  std::size_t p = le32(b, end + 16);
  while (p + 4 <= b.size() && le32(b, p) == 0x02014b50) {
    if (p + 46 > b.size()) throw ReadError("The workbook is damaged (its zip directory is cut off)");
    const std::uint64_t packed = le32(b, p + 20), size = le32(b, p + 24);
    if (packed > b.size() || le32(b, p + 42) > b.size() || size > kMaxPartBytes ||
        size > packed * kMaxExpansion + 4096)
      throw ReadError("The workbook is damaged (its zip directory gives impossible sizes)");
    p += 46 + le16(b, p + 28) + le16(b, p + 30) + le16(b, p + 32);
  }
}

class Package {
 public:
  explicit Package(std::string_view bytes)
      : stream_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), zip_(&stream_) {
    check_zip_directory(bytes);
    try {
      zip_.load();
    } catch (const std::exception&) {
      throw ReadError("The file is not an XLSX workbook (it is not a zip archive)");
    }
  }

  // The part's bytes; false when the archive has no such part.
  bool read(const std::string& name, std::vector<unsigned char>& out) const {
    try {
      if (!zip_.read_file_entry(name, out)) return false;
    } catch (const std::exception&) {
      throw ReadError("The workbook is damaged (its part " + name + " cannot be unpacked)");
    }
    if (!out.empty() && out.back() == 0) out.pop_back();  // the reader ends each part with a NUL
    return true;
  }

 private:
  orcus::zip_archive_stream_blob stream_;
  orcus::zip_archive zip_;
};

template <typename Number>
bool parse_number(std::string_view text, Number& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Text escapes of the format: _xHHHH_ is the character HHHH, so "_x000D_" is a carriage
// return and "_x005F_" an underscore (ECMA-376 Part 1, 22.9.2.19).
std::string unescape_text(std::string text) {
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned code = 0;
    if (text.compare(i, 2, "_x") == 0 && i + 6 < text.size() && text[i + 6] == '_' &&
        std::from_chars(text.data() + i + 2, text.data() + i + 6, code, 16).ptr == text.data() + i + 6) {
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
      } else if (code < 0xD800 || code > 0xDFFF) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
      i += 6;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Keeps the attributes of the element being opened: the parser reports them before the element.
class XmlHandler : public orcus::sax_handler {
 public:
  void attribute(const orcus::sax::parser_attribute& attr) { attrs_.emplace_back(attr.name, attr.value); }

 protected:
  // The attribute's value by local name (any namespace prefix), empty when absent.
  std::string_view attr(std::string_view name) const {
    for (const auto& [key, value] : attrs_)
      if (key == name) return value;
    return {};
  }
  void clear_attrs() { attrs_.clear(); }

 private:
  std::vector<std::pair<std::string_view, std::string>> attrs_;
};

// Parses the part `name`; false when the archive has no such part.
template <typename Handler>
bool parse_part(const Package& package, const std::string& name, Handler& handler) {
  std::vector<unsigned char> bytes;
  if (!package.read(name, bytes)) return false;
  // The cells become the program's text, which is UTF-8 throughout.
  if (!simdjson::validate_utf8(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
    throw ReadError("The workbook is damaged (" + name + " is not UTF-8 text)");
  try {
    orcus::sax_parser<Handler> parser(reinterpret_cast<const char*>(bytes.data()), bytes.size(), handler);
    parser.parse();
  } catch (const ReadError&) {
    throw;
  } catch (const std::exception& e) {
    throw ReadError("The workbook is damaged (" + name + ": " + e.what() + ")");
  }
  return true;
}

struct Relationship {
  std::string id, type, target;
};

class RelsHandler : public XmlHandler {
 public:
  void start_element(const orcus::sax::parser_element& e) {
    if (e.name == "Relationship" && attr("TargetMode") != "External")
      rels.push_back({std::string(attr("Id")), std::string(attr("Type")), std::string(attr("Target"))});
    clear_attrs();
  }
  void end_element(const orcus::sax::parser_element&) {}

  std::vector<Relationship> rels;
};

// A relationship's target as a part name: relative to the folder of the part that names it,
// or to the package root when it starts with "/".
std::string resolve_target(const std::string& source_part, std::string_view target) {
  std::string path;
  if (!target.empty() && target.front() == '/') {
    target.remove_prefix(1);
  } else {
    const std::size_t slash = source_part.rfind('/');
    if (slash != std::string::npos) path = source_part.substr(0, slash);
  }
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view segment = target.substr(0, slash);
    if (segment == "..") {
      const std::size_t up = path.rfind('/');
      path.erase(up == std::string::npos ? 0 : up);
    } else if (!segment.empty() && segment != ".") {
      if (!path.empty()) path += '/';
      path += segment;
    }
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash + 1);
  }
  return path;
}

std::vector<Relationship> read_rels(const Package& package, const std::string& part) {
  const std::size_t slash = part.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  RelsHandler handler;
  parse_part(package, folder + "_rels/" + file + ".rels", handler);
  for (Relationship& rel : handler.rels) rel.target = resolve_target(part, rel.target);
  return std::move(handler.rels);
}

bool has_type(const Relationship& rel, std::string_view kind) {
  const std::size_t slash = rel.type.rfind('/');
  return std::string_view(rel.type).substr(slash == std::string::npos ? 0 : slash + 1) == kind;
}

class WorkbookHandler : public XmlHandler {
 public:
  void start_element(const orcus::sax::parser_element& e) {
    if (e.name == "workbookPr") {
      date1904 = attr("date1904") == "1" || attr("date1904") == "true";
    } else if (e.name == "sheet") {
      sheet_ids.emplace_back(attr("id"));
    }
    clear_attrs();
  }
  void end_element(const orcus::sax::parser_element&) {}

  bool date1904 = false;
  std::vector<std::string> sheet_ids;  // relationship ids, in tab order
};

// The kind of number format of each cell format (cellXfs), by the cell's style index.
class StylesHandler : public XmlHandler {
 public:
  void start_element(const orcus::sax::parser_element& e) {
    if (e.name == "numFmt") {
      std::size_t id = 0;
      if (parse_number(attr("numFmtId"), id)) codes_[id] = attr("formatCode");
    } else if (e.name == "cellXfs") {
      in_cell_xfs_ = true;
    } else if (e.name == "xf" && in_cell_xfs_) {
      std::size_t id = 0;
      parse_number(attr("numFmtId"), id);
      format_ids_.push_back(id);
    }
    clear_attrs();
  }
  void end_element(const orcus::sax::parser_element& e) {
    if (e.name == "cellXfs") in_cell_xfs_ = false;
  }

  std::vector<XlsxNumberFormat::Kind> kinds() const {
    std::vector<XlsxNumberFormat::Kind> out;
    for (const std::size_t id : format_ids_) {
      const auto code = codes_.find(id);
      out.push_back(XlsxNumberFormat::kind_of(id, code == codes_.end() ? std::string_view() : code->second));
    }
    return out;
  }

 private:
  bool in_cell_xfs_ = false;
  std::unordered_map<std::size_t, std::string> codes_;
  std::vector<std::size_t> format_ids_;
};

// Text of <si> (shared) and <is> (inline) strings: every <t>, plain or in a rich-text run,
// but not the phonetic reading (<rPh>) of East Asian text.
class StringCollector {
 public:
  void start(std::string_view name) {
    if (name == "rPh")
      ++phonetic_;
    else if (name == "t")
      in_text_ = phonetic_ == 0;
  }
  void end(std::string_view name) {
    if (name == "rPh" && phonetic_ > 0)
      --phonetic_;
    else if (name == "t")
      in_text_ = false;
  }
  void characters(std::string_view text) {
    if (in_text_) text_ += text;
  }
  std::string take() {
    in_text_ = false;
    phonetic_ = 0;
    return unescape_text(std::exchange(text_, {}));
  }

 private:
  bool in_text_ = false;
  int phonetic_ = 0;
  std::string text_;
};

class SharedStringsHandler : public XmlHandler {
 public:
  void start_element(const orcus::sax::parser_element& e) {
    if (e.name == "si") {
      in_item_ = true;
      collector_.take();
    } else if (in_item_) {
      collector_.start(e.name);
    }
    clear_attrs();
  }
  void end_element(const orcus::sax::parser_element& e) {
    if (e.name == "si") {
      in_item_ = false;
      strings.push_back(collector_.take());
    } else if (in_item_) {
      collector_.end(e.name);
    }
  }
  void characters(std::string_view text, bool) { collector_.characters(text); }

  std::vector<std::string> strings;

 private:
  bool in_item_ = false;
  StringCollector collector_;
};

// "B12" → column 1, row 11; false for anything else.
bool parse_cell_ref(std::string_view ref, std::size_t& row, std::size_t& col) {
  std::size_t i = 0, c = 0;
  for (; i < ref.size() && i < 3; ++i) {
    const char ch = ref[i];
    if (ch >= 'A' && ch <= 'Z')
      c = c * 26 + static_cast<std::size_t>(ch - 'A' + 1);
    else if (ch >= 'a' && ch <= 'z')
      c = c * 26 + static_cast<std::size_t>(ch - 'a' + 1);
    else
      break;
  }
  std::size_t r = 0;
  if (c == 0 || !parse_number(ref.substr(i), r) || r == 0) return false;
  row = r - 1;
  col = c - 1;
  return true;
}

// An ISO 8601 date cell (t="d"): the date, and the time when it is not midnight.
std::string iso_date_text(std::string_view value) {
  const std::size_t t = value.find('T');
  if (t == std::string_view::npos) return std::string(value);
  const std::string_view time = value.substr(t + 1, 8);
  if (time.find_first_not_of("0:") == std::string_view::npos) return std::string(value.substr(0, t));
  return std::string(value.substr(0, t)) + " " + std::string(time);
}

class SheetHandler : public XmlHandler {
 public:
  SheetHandler(const std::vector<std::string>& strings, const std::vector<XlsxNumberFormat::Kind>& kinds,
               bool date1904)
      : strings_(strings), kinds_(kinds), date1904_(date1904) {}

  void start_element(const orcus::sax::parser_element& e) {
    if (e.name == "row") {
      std::size_t r = 0;
      row_ = parse_number(attr("r"), r) && r > 0 ? r - 1 : row_ + 1;
      col_ = kNone;
    } else if (e.name == "c") {
      std::size_t r = 0, c = 0;
      if (parse_cell_ref(attr("r"), r, c)) {
        row_ = r;
        col_ = c;
      } else {
        ++col_;  // kNone + 1 == 0
      }
      type_ = attr("t");
      style_ = 0;
      parse_number(attr("s"), style_);
      value_.clear();
    } else if (e.name == "v") {
      in_value_ = true;
    } else if (e.name == "is") {
      in_inline_ = true;
      inline_.take();
    } else if (in_inline_) {
      inline_.start(e.name);
    }
    clear_attrs();
  }

  void end_element(const orcus::sax::parser_element& e) {
    if (e.name == "v") {
      in_value_ = false;
    } else if (e.name == "is") {
      in_inline_ = false;
      inline_text_ = inline_.take();
    } else if (in_inline_) {
      inline_.end(e.name);
    } else if (e.name == "c") {
      store(cell_text());
      inline_text_.clear();
    }
  }

  void characters(std::string_view text, bool) {
    if (in_value_)
      value_ += text;
    else if (in_inline_)
      inline_.characters(text);
  }

  std::vector<std::vector<std::string>> rows;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::string cell_text() const {
    if (type_ == "s") {
      std::size_t index = 0;
      return parse_number(value_, index) && index < strings_.size() ? strings_[index] : std::string();
    }
    if (type_ == "inlineStr") return inline_text_;
    if (type_ == "str" || type_ == "e") return unescape_text(value_);
    if (type_ == "b")
      return value_.empty() ? std::string() : value_ == "1" || value_ == "true" ? "TRUE" : "FALSE";
    if (type_ == "d") return iso_date_text(value_);
    double number = 0;
    if (value_.empty() || !parse_number(value_, number)) return value_;
    const XlsxNumberFormat::Kind kind =
        style_ < kinds_.size() ? kinds_[style_] : XlsxNumberFormat::Kind::number;
    return XlsxNumberFormat::text(number, kind, date1904_);
  }

  void store(std::string text) {
    if (text.empty()) return;  // a cell that only carries a format
    if (row_ >= kMaxRows || col_ >= kMaxColumns)
      throw ReadError("The workbook is damaged (a cell lies outside the sheet)");
    if (rows.size() <= row_) rows.resize(row_ + 1);
    std::vector<std::string>& row = rows[row_];
    if (row.size() <= col_) row.resize(col_ + 1);
    row[col_] = std::move(text);
  }

  const std::vector<std::string>& strings_;
  const std::vector<XlsxNumberFormat::Kind>& kinds_;
  const bool date1904_;
  std::size_t row_ = kNone, col_ = kNone;
  std::string type_;
  std::size_t style_ = 0;
  bool in_value_ = false, in_inline_ = false;
  std::string value_, inline_text_;
  StringCollector inline_;
};

std::vector<std::vector<std::string>> read_first_sheet(std::string_view bytes) {
  const Package package(bytes);

  std::string workbook_part = "xl/workbook.xml";
  for (const Relationship& rel : read_rels(package, ""))
    if (has_type(rel, "officeDocument")) workbook_part = rel.target;
  WorkbookHandler workbook;
  if (!parse_part(package, workbook_part, workbook))
    throw ReadError("The file is not an XLSX workbook (the archive holds no workbook)");
  const std::vector<Relationship> rels = read_rels(package, workbook_part);

  std::string sheet_part;
  for (const std::string& id : workbook.sheet_ids) {
    const auto rel =
        std::find_if(rels.begin(), rels.end(), [&](const Relationship& r) { return r.id == id; });
    if (rel != rels.end() && has_type(*rel, "worksheet")) {
      sheet_part = rel->target;
      break;
    }
  }
  if (sheet_part.empty()) throw ReadError("The workbook has no worksheet");

  StylesHandler styles;
  SharedStringsHandler shared;
  for (const Relationship& rel : rels) {
    if (has_type(rel, "styles")) parse_part(package, rel.target, styles);
    if (has_type(rel, "sharedStrings")) parse_part(package, rel.target, shared);
  }
  const std::vector<XlsxNumberFormat::Kind> kinds = styles.kinds();
  SheetHandler sheet(shared.strings, kinds, workbook.date1904);
  if (!parse_part(package, sheet_part, sheet))
    throw ReadError("The workbook is damaged (its part " + sheet_part + " is missing)");
  return std::move(sheet.rows);
}

}  // namespace

Status XlsxReader::read(std::string_view bytes, std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> sheet;
  try {
    sheet = read_first_sheet(bytes);
  } catch (const ReadError& e) {
    return Status::error(e.what());
  } catch (const std::bad_alloc&) {
    return Status::error("The workbook is too large to read");
  } catch (const std::exception& e) {
    return Status::error(std::string("The workbook is damaged (") + e.what() + ")");
  }

  // Only rows with a cell holding text have cells; the last row of `sheet` is such a row.
  const auto first = std::find_if(sheet.begin(), sheet.end(), [](const auto& row) { return !row.empty(); });
  std::size_t width = 0;
  for (auto it = first; it != sheet.end(); ++it) width = std::max(width, it->size());
  const std::size_t count = static_cast<std::size_t>(sheet.end() - first);
  if (width > 0 && count > kMaxCells / width)
    return Status::error("The worksheet is too large to import (" + std::to_string(count) + " rows × " +
                         std::to_string(width) + " columns)");
  rows.clear();
  rows.reserve(count);
  for (auto it = first; it != sheet.end(); ++it) {
    it->resize(width);
    rows.push_back(std::move(*it));
  }
  return Status::ok();
}

}  // namespace quorvel
