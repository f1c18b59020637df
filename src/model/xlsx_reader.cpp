#include "model/xlsx_reader.h"

#include <zip.h>

#include <QByteArray>
#include <QXmlStreamReader>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "model/xlsx_number_format.h"

// A workbook is a zip archive of XML parts (ECMA-376 Part 2). The archive is read with libzip,
// which checks sizes and checksums, and each part is streamed through Qt's XML reader, which is
// strict about malformed and wrongly encoded XML; the few parts that hold cell text are
// interpreted here. (liborcus 0.17, as Debian 12 ships it, drops inline-string cells in its
// import filter and its XML parser reads past the end of a malformed part.)

namespace quorvel {
namespace {

constexpr std::size_t kMaxRows = 1048576;  // the format's limits (ECMA-376 Part 1, 18.3.1.73)
constexpr std::size_t kMaxColumns = 16384;
// Padding makes every cell a string; beyond this the grid could not hold the sheet anyway.
constexpr std::size_t kMaxCells = 20'000'000;
constexpr std::uint64_t kMaxPartBytes = std::uint64_t{1} << 30;
// Deflate cannot expand more than about 1032 times; a larger claim is a damaged entry.
constexpr std::uint64_t kMaxExpansion = 1100;
constexpr std::size_t kChunkBytes = 256 * 1024;

// A failure whose text the user reads as it stands.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

ReadError damaged(const std::string& detail) {
  return ReadError("The workbook is damaged (" + detail + ")");
}

std::string utf8(QStringView text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void append_utf8(std::string& out, QStringView text) {
  // Most cell text is ASCII: copied without a conversion buffer.
  const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
  if (ascii) {
    for (const QChar c : text) out += static_cast<char>(c.unicode());
    return;
  }
  const QByteArray bytes = text.toUtf8();
  out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The attribute's value by local name, whatever its namespace; empty when absent.
QStringView attr(const QXmlStreamAttributes& attrs, QStringView name) {
  for (const QXmlStreamAttribute& a : attrs)
    if (a.name() == name) return a.value();
  return {};
}

template <typename Number>
bool parse_number(std::string_view text, Number& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

template <typename Number>
bool parse_number(QStringView text, Number& out) {
  char ascii[40];
  if (text.size() >= static_cast<qsizetype>(sizeof ascii)) return false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].unicode() >= 0x80) return false;
    ascii[i] = static_cast<char>(text[i].unicode());
  }
  return parse_number(std::string_view(ascii, static_cast<std::size_t>(text.size())), out);
}

class Package {
 public:
  // `bytes` must outlive the package.
  explicit Package(std::string_view bytes) {
    // libzip takes no bytes for an archive without entries; the smallest zip file has 22.
    if (bytes.empty()) throw ReadError("The file is not an XLSX workbook (it is not a zip archive)");
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source) {
      archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
      if (!archive_) zip_source_free(source);
    }
    const int code = zip_error_code_zip(&error);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    if (archive_) return;
    if (code == ZIP_ER_NOZIP) throw ReadError("The file is not an XLSX workbook (it is not a zip archive)");
    throw damaged("its zip archive cannot be read: " + text);
  }
  ~Package() { zip_discard(archive_); }
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // Hands the part's bytes to `sink` piece by piece; false when the archive has no such part.
  // Part names compare without regard to case (ECMA-376 Part 2, 6.2.2.3).
  template <typename Sink>
  bool read(const std::string& name, Sink&& sink) const {
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return false;
    zip_stat_t stat;
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
      throw damaged(name + " cannot be read");
    const bool sized = (stat.valid & ZIP_STAT_SIZE) && (stat.valid & ZIP_STAT_COMP_SIZE);
    if (!sized || stat.size > stat.comp_size * kMaxExpansion + 4096)
      throw damaged(name + " claims an impossible size");
    if (stat.size > kMaxPartBytes) throw ReadError("The workbook is too large to read (" + name + ")");
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
        zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0), zip_fclose);
    if (!file) throw damaged(name + " cannot be unpacked: " + zip_strerror(archive_));
    std::unique_ptr<char[]> chunk(new char[kChunkBytes]);
    std::uint64_t total = 0;
    while (true) {
      const zip_int64_t n = zip_fread(file.get(), chunk.get(), kChunkBytes);
      if (n < 0) throw damaged(name + " cannot be unpacked: " + zip_file_strerror(file.get()));
      total += static_cast<std::uint64_t>(n);
      if (total > kMaxPartBytes) throw ReadError("The workbook is too large to read (" + name + ")");
      if (!sink(std::string_view(chunk.get(), static_cast<std::size_t>(n)))) break;
      if (n == 0) break;
    }
    return true;
  }

 private:
  zip_t* archive_ = nullptr;
};

// Streams the part `name` through `handler` (start(name, attributes), end(name), text(text));
// false when the archive has no such part.
template <typename Handler>
bool parse_part(const Package& package, const std::string& name, Handler& handler) {
  QXmlStreamReader xml;
  // Elements are matched by local name, whatever their prefix, so namespaces need no resolving.
  xml.setNamespaceProcessing(false);
  bool ended = false;
  const bool found = package.read(name, [&](std::string_view piece) {
    if (!piece.empty()) xml.addData(QByteArray(piece.data(), static_cast<qsizetype>(piece.size())));
    while (!xml.atEnd()) {
      switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
          handler.start(xml.name(), xml.attributes());
          break;
        case QXmlStreamReader::EndElement:
          handler.end(xml.name());
          break;
        case QXmlStreamReader::Characters:
          handler.text(xml.text());
          break;
        case QXmlStreamReader::DTD:
          // Parts never declare a document type; one here could only define entities.
          throw damaged(name + " declares a document type");
        case QXmlStreamReader::EndDocument:
          ended = true;
          return false;
        default:
          break;
      }
    }
    if (xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
      throw damaged(name + ", line " + std::to_string(xml.lineNumber()) + ": " +
                    xml.errorString().toStdString());
    if (piece.empty()) throw damaged(name + " ends before its last element");
    return true;
  });
  if (found && !ended) throw damaged(name + " ends before its last element");
  return found;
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

struct Relationship {
  std::string id, type, target;
};

class RelsHandler {
 public:
  void start(QStringView name, const QXmlStreamAttributes& attrs) {
    if (name == u"Relationship" && attr(attrs, u"TargetMode") != u"External")
      rels.push_back({utf8(attr(attrs, u"Id")), utf8(attr(attrs, u"Type")), utf8(attr(attrs, u"Target"))});
  }
  void end(QStringView) {}
  void text(QStringView) {}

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

class WorkbookHandler {
 public:
  void start(QStringView name, const QXmlStreamAttributes& attrs) {
    if (name == u"workbookPr") {
      const QStringView value = attr(attrs, u"date1904");
      date1904 = value == u"1" || value == u"true";
    } else if (name == u"sheet") {
      sheet_ids.push_back(utf8(attr(attrs, u"id")));
    }
  }
  void end(QStringView) {}
  void text(QStringView) {}

  bool date1904 = false;
  std::vector<std::string> sheet_ids;  // relationship ids, in tab order
};

// The kind of number format of each cell format (cellXfs), by the cell's style index.
class StylesHandler {
 public:
  void start(QStringView name, const QXmlStreamAttributes& attrs) {
    if (name == u"numFmt") {
      std::size_t id = 0;
      if (parse_number(attr(attrs, u"numFmtId"), id)) codes_[id] = utf8(attr(attrs, u"formatCode"));
    } else if (name == u"cellXfs") {
      in_cell_xfs_ = true;
    } else if (name == u"xf" && in_cell_xfs_) {
      std::size_t id = 0;
      parse_number(attr(attrs, u"numFmtId"), id);
      format_ids_.push_back(id);
    }
  }
  void end(QStringView name) {
    if (name == u"cellXfs") in_cell_xfs_ = false;
  }
  void text(QStringView) {}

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
  void start(QStringView name) {
    if (name == u"rPh")
      ++phonetic_;
    else if (name == u"t")
      in_text_ = phonetic_ == 0;
  }
  void end(QStringView name) {
    if (name == u"rPh" && phonetic_ > 0)
      --phonetic_;
    else if (name == u"t")
      in_text_ = false;
  }
  void text(QStringView text) {
    if (in_text_) append_utf8(text_, text);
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

class SharedStringsHandler {
 public:
  void start(QStringView name, const QXmlStreamAttributes& attrs) {
    if (name == u"sst") {
      std::size_t count = 0;
      if (parse_number(attr(attrs, u"uniqueCount"), count))
        strings.reserve(std::min<std::size_t>(count, 1 << 20));
    } else if (name == u"si") {
      in_item_ = true;
      collector_.take();
    } else if (in_item_) {
      collector_.start(name);
    }
  }
  void end(QStringView name) {
    if (name == u"si") {
      in_item_ = false;
      strings.push_back(collector_.take());
    } else if (in_item_) {
      collector_.end(name);
    }
  }
  void text(QStringView text) { collector_.text(text); }

  std::vector<std::string> strings;

 private:
  bool in_item_ = false;
  StringCollector collector_;
};

// "B12" → column 1, row 11; false for anything else.
bool parse_cell_ref(QStringView ref, std::size_t& row, std::size_t& col) {
  qsizetype i = 0;
  std::size_t c = 0;
  for (; i < ref.size() && i < 3; ++i) {
    const char16_t ch = ref[i].unicode();
    if (ch >= u'A' && ch <= u'Z')
      c = c * 26 + static_cast<std::size_t>(ch - u'A' + 1);
    else if (ch >= u'a' && ch <= u'z')
      c = c * 26 + static_cast<std::size_t>(ch - u'a' + 1);
    else
      break;
  }
  std::size_t r = 0;
  if (c == 0 || !parse_number(ref.mid(i), r) || r == 0) return false;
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

class SheetHandler {
 public:
  SheetHandler(const std::vector<std::string>& strings, const std::vector<XlsxNumberFormat::Kind>& kinds,
               bool date1904)
      : strings_(strings), kinds_(kinds), date1904_(date1904) {}

  void start(QStringView name, const QXmlStreamAttributes& attrs) {
    if (name == u"row") {
      std::size_t r = 0;
      row_ = parse_number(attr(attrs, u"r"), r) && r > 0 ? r - 1 : row_ + 1;
      col_ = kNone;
    } else if (name == u"c") {
      std::size_t r = 0, c = 0;
      if (parse_cell_ref(attr(attrs, u"r"), r, c)) {
        row_ = r;
        col_ = c;
      } else {
        ++col_;  // kNone + 1 == 0
      }
      type_.clear();
      append_utf8(type_, attr(attrs, u"t"));
      style_ = 0;
      parse_number(attr(attrs, u"s"), style_);
      value_.clear();
    } else if (name == u"v") {
      in_value_ = true;
    } else if (name == u"is") {
      in_inline_ = true;
      inline_.take();
    } else if (in_inline_) {
      inline_.start(name);
    }
  }

  void end(QStringView name) {
    if (name == u"v") {
      in_value_ = false;
    } else if (name == u"is") {
      in_inline_ = false;
      inline_text_ = inline_.take();
    } else if (in_inline_) {
      inline_.end(name);
    } else if (name == u"c") {
      store(cell_text());
      inline_text_.clear();
    }
  }

  void text(QStringView text) {
    if (in_value_)
      append_utf8(value_, text);
    else if (in_inline_)
      inline_.text(text);
  }

  std::vector<std::vector<std::string>> rows;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::string cell_text() const {
    if (type_ == "s") {
      std::size_t index = 0;
      return parse_number(std::string_view(value_), index) && index < strings_.size() ? strings_[index]
                                                                                      : std::string();
    }
    if (type_ == "inlineStr") return inline_text_;
    if (type_ == "str" || type_ == "e") return unescape_text(value_);
    if (type_ == "b")
      return value_.empty() ? std::string() : value_ == "1" || value_ == "true" ? "TRUE" : "FALSE";
    if (type_ == "d") return iso_date_text(value_);
    double number = 0;
    if (value_.empty() || !parse_number(std::string_view(value_), number)) return value_;
    const XlsxNumberFormat::Kind kind =
        style_ < kinds_.size() ? kinds_[style_] : XlsxNumberFormat::Kind::number;
    return XlsxNumberFormat::text(number, kind, date1904_);
  }

  void store(std::string text) {
    if (text.empty()) return;  // a cell that only carries a format
    if (row_ >= kMaxRows || col_ >= kMaxColumns) throw damaged("a cell lies outside the sheet");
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
  if (!parse_part(package, sheet_part, sheet)) throw damaged("its part " + sheet_part + " is missing");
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
