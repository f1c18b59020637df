/*
 * Writes zip archives by hand with zlib and packages minimal XLSX workbooks in them. zip_archive
 * deflates each part, writes its local header and data, and collects a matching central directory
 * entry, then appends the directory and its end record. xlsx_workbook assembles the fixed
 * content-types and root relationship parts, a two-sheet workbook with its relationships, and the
 * optional styles and shared-strings parts, and zips them in a fixed order.
 */
#include "support/xlsx_package.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>

namespace quorvel::testing {
namespace {

// Zip fields are little-endian: put16(out, 0x1234) appends 0x34 then 0x12, and put32 writes the
// low half first, so 0x11223344 becomes 44 33 22 11.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

std::string deflate_raw(const std::string& data) {
  z_stream z{};
  // Negative window bits make a raw deflate stream with no zlib header or checksum, the form a zip
  // entry of method 8 holds.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // Sized by deflateBound for one Z_FINISH call; any result other than Z_STREAM_END throws, after
  // deflateEnd frees the stream.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// Declares the workbook and both worksheets by part name; other .rels and .xml parts fall under
// the two Default types.
constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(</Types>)";

constexpr const char* kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";

// Relationship type prefix; worksheet, styles and sharedStrings are appended to it.
constexpr const char* kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

}  // namespace

std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string out, directory;
  for (const auto& [name, content] : parts) {
    const std::string packed = deflate_raw(content);
    // The CRC covers the uncompressed bytes, while the two size fields give the packed length,
    // then the original one.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    // Taken before the header is written, so the directory entry points at the header's first
    // byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);    // version needed
    put16(out, 0);     // flags
    put16(out, 8);     // deflated
    put16(out, 0);     // time
    put16(out, 0x21);  // 1980-01-01
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(packed.size()));
    put32(out, static_cast<std::uint32_t>(content.size()));
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    out += packed;

    put32(directory, 0x02014b50);
    put16(directory, 20);  // made by
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, 8);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(packed.size()));
    put32(directory, static_cast<std::uint32_t>(content.size()));
    put16(directory, static_cast<std::uint32_t>(name.size()));
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += name;
  }
  // The directory starts right after the last part's data; the end record stores this offset.
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // Entry count on this disk and in total, equal in a one-disk archive: six parts give 6 and 6.
  put16(out, static_cast<std::uint32_t>(parts.size()));
  put16(out, static_cast<std::uint32_t>(parts.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

// rows_xml goes in verbatim, so cell text in it must already pass through xml_escape.
std::string sheet_xml(const std::string& rows_xml) {
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheetData>)" +
         rows_xml + "</sheetData></worksheet>";
}

std::string xml_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte; UTF-8 multibyte sequences pass unchanged because none of their bytes is
  // one of these ASCII characters. Example: a<b & "c" becomes a&lt;b &amp; &quot;c&quot;.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string xlsx_workbook(const std::string& sheet, const std::string& shared_strings,
                          const std::string& styles, bool date1904) {
  std::string workbook = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
                         R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
  // workbookPr appears only for the 1904 date system.
  if (date1904) workbook += R"(<workbookPr date1904="1"/>)";
  // The listed order makes rId1, worksheets/sheet1.xml, the first sheet and rId2 the second.
  workbook +=
      R"(<sheets><sheet name="Contacts" sheetId="1" r:id="rId1"/><sheet name="Other" sheetId="2" r:id="rId2"/></sheets></workbook>)";

  std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  rels += std::string(R"(<Relationship Id="rId1" Type=")") + kRelType +
          R"(worksheet" Target="worksheets/sheet1.xml"/>)";
  rels += std::string(R"(<Relationship Id="rId2" Type=")") + kRelType +
          R"(worksheet" Target="worksheets/sheet2.xml"/>)";
  // rId3 and rId4 exist only for parts that are also added below, so no relationship points at a
  // missing part.
  if (!styles.empty())
    rels += std::string(R"(<Relationship Id="rId3" Type=")") + kRelType + R"(styles" Target="styles.xml"/>)";
  if (!shared_strings.empty())
    rels += std::string(R"(<Relationship Id="rId4" Type=")") + kRelType +
            R"(sharedStrings" Target="sharedStrings.xml"/>)";
  rels += "</Relationships>";

  // Parts in a fixed order; the second sheet always holds one inline-string cell.
  std::vector<std::pair<std::string, std::string>> files = {
      {"[Content_Types].xml", kContentTypes},
      {"_rels/.rels", kRootRels},
      {"xl/workbook.xml", workbook},
      {"xl/_rels/workbook.xml.rels", rels},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/worksheets/sheet2.xml",
       sheet_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>second sheet</t></is></c></row>)")},
  };
  if (!styles.empty()) files.emplace_back("xl/styles.xml", styles);
  if (!shared_strings.empty()) files.emplace_back("xl/sharedStrings.xml", shared_strings);
  return zip_archive(files);
}

}  // namespace quorvel::testing
