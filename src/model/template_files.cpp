/*
 * Checks and describes a template's attachment files and reads an HTML file in as a template body.
 * File sizes come from std::filesystem with error codes, so a missing or unreadable file yields no
 * size rather than an exception; the listing, the add and the body read each handle that case in
 * their own way. The add and drop functions change the caller's vector in place and return the
 * paths they left out, which the message functions turn into warning text.
 */
#include "model/template_files.h"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/ascii.h"
#include "model/template_library.h"

namespace quorvel {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::optional<std::uintmax_t> size_of(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

std::string one_decimal(double value, const char* unit) {
  char text[64];
  // "%.1f" rounds to one decimal: 1048576 bytes gives 1.0 and "1.0 MB".
  std::snprintf(text, sizeof text, "%.1f %s", value, unit);
  return text;
}

}  // namespace

std::string _format_file_size(std::uintmax_t size_bytes) {
  // The unit is chosen before rounding: 1023 gives "1023 B", 1024 gives "1.0 KB", and 1048575
  // gives 1023.999, which prints as "1024.0 KB".
  if (size_bytes < 1024) return std::to_string(size_bytes) + " B";
  if (size_bytes < 1048576) return one_decimal(static_cast<double>(size_bytes) / 1024, "KB");
  return one_decimal(static_cast<double>(size_bytes) / 1048576, "MB");
}

std::string attachment_icon(const std::string& path) {
  // extension() keeps the dot and is lowercased, so "Photo.JPG" matches ".jpg"; a name with no
  // extension gives "" and falls through to the paperclip.
  const std::string ext = ascii_lower(std::filesystem::path(path).extension().string());
  auto any_of = [&ext](std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), ext) != list.end();
  };
  if (any_of({".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"})) return "🖼️";
  if (ext == ".pdf") return "📄";
  if (any_of({".doc", ".docx"})) return "📝";
  if (any_of({".xls", ".xlsx"})) return "📊";
  if (any_of({".zip", ".rar", ".7z"})) return "📦";
  return "📎";
}

std::string file_name_of(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

AttachmentListing list_attachments(const std::vector<std::string>& paths) {
  AttachmentListing out;
  std::uintmax_t total = 0;
  for (const std::string& path : paths) {
    // A file whose size cannot be read adds nothing to the total but still counts in the summary:
    // a 2048-byte file plus a missing one gives "2 attachment(s) - Total: 2.0 KB".
    if (const auto size = size_of(path)) {
      total += *size;
      out.lines.push_back(attachment_icon(path) + " " + file_name_of(path) + " (" + _format_file_size(*size) +
                          ")");
    } else {
      out.lines.push_back("📎 " + file_name_of(path) + " (file not found)");
    }
  }
  out.summary = paths.empty()
                    ? "No attachments"
                    : std::to_string(paths.size()) + " attachment(s) - Total: " + _format_file_size(total);
  return out;
}

std::vector<std::string> add_attachment_paths(std::vector<std::string>& list,
                                              const std::vector<std::string>& chosen) {
  std::vector<std::string> refused;
  for (const std::string& path : chosen) {
    // A path already in the list is skipped without being reported as refused; paths are compared
    // as exact strings.
    if (std::find(list.begin(), list.end(), path) != list.end()) continue;
    // A size that cannot be read is no reason to refuse: the list shows the file as not
    // found, and Save drops it with a warning if it is really gone.
    if (const auto size = size_of(path); size && *size > kMaxAttachmentBytes) {
      refused.push_back(path);
      continue;
    }
    list.push_back(path);
  }
  return refused;
}

std::string too_large_message(const std::string& path, bool image) {
  const std::string name = file_name_of(path);
  return image ? "Image '" + name + "' is larger than 10MB.\nPlease choose a smaller image."
               : "File '" + name + "' is larger than 10MB.\nPlease choose a smaller file.";
}

std::vector<std::string> drop_missing_files(std::vector<std::string>& paths) {
  std::vector<std::string> dropped;
  std::vector<std::string> kept;
  for (std::string& path : paths) {
    std::error_code ec;
    (std::filesystem::exists(path, ec) ? kept : dropped).push_back(std::move(path));
  }
  // Both the kept and the dropped paths stay in their original order.
  paths = std::move(kept);
  return dropped;
}

std::string missing_files_message(const std::vector<std::string>& dropped) {
  std::string text = "The following files were not found and will be removed:\n";
  for (const std::string& path : dropped) text += "\n" + file_name_of(path);
  return text;
}

HtmlBodyRead read_html_body(const std::filesystem::path& path) {
  HtmlBodyRead out;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // The size is checked before the file is opened, so a file over the limit is never read in.
  if (ec) return {HtmlBodyRead::unreadable, {}, ec.message()};
  if (size > kMaxAttachmentBytes) return {HtmlBodyRead::too_large, {}, {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {HtmlBodyRead::unreadable, {}, std::strerror(errno)};
  out.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return {HtmlBodyRead::unreadable, {}, std::strerror(errno)};
  // The byte order mark is removed before the UTF-8 and HTML checks, so is_html_document sees the
  // document's first tag.
  if (std::string_view(out.body).starts_with(kBom)) out.body.erase(0, kBom.size());
  // On any refusal the body read so far is discarded, and only the kind is returned.
  if (!simdjson::validate_utf8(out.body.data(), out.body.size())) return {HtmlBodyRead::not_utf8, {}, {}};
  if (!is_html_document(out.body)) return {HtmlBodyRead::not_html, {}, {}};
  return out;
}

}  // namespace quorvel
