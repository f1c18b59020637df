#pragma once
// The files around a template as the editor checks and shows them: its attachments (the 10 MB
// limit, the pictograph by extension, readable sizes, files gone since they were chosen) and an
// HTML document read in as its body. These read the file system; any thread, no lock.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

// The largest file that may be attached: 10 MB.
inline constexpr std::uintmax_t kMaxAttachmentBytes = 10485760;

// "{n} B" below 1024, else KB below 1048576, else MB, with one decimal: 1536 → "1.5 KB".
std::string _format_file_size(std::uintmax_t size_bytes);
// The pictograph of an attachment, by its extension in any letter case.
std::string attachment_icon(const std::string& path);
// The name without its folders.
std::string file_name_of(const std::string& path);

// The attachment list as shown: one line per path, and the summary under it.
struct AttachmentListing {
  std::vector<std::string> lines;  // "{icon} {name} ({size})" or "📎 {name} (file not found)"
  std::string summary;             // "No attachments" or "{count} attachment(s) - Total: {size}"
};
AttachmentListing list_attachments(const std::vector<std::string>& paths);

// Appends each chosen path not yet in `list`, in order, unless its file is larger than the
// limit; returns the refused ones.
std::vector<std::string> add_attachment_paths(std::vector<std::string>& list,
                                              const std::vector<std::string>& chosen);
// The warning text for a refused file; `image` for the image dialog's wording.
std::string too_large_message(const std::string& path, bool image);

// Removes the paths whose file no longer exists and returns them.
std::vector<std::string> drop_missing_files(std::vector<std::string>& paths);
// The warning text naming the dropped files.
std::string missing_files_message(const std::vector<std::string>& dropped);

// An HTML file read as a template body: the bytes as they are, without a UTF-8 byte order mark.
struct HtmlBodyRead {
  enum Kind { ok, too_large, unreadable, not_utf8, not_html } kind = ok;
  std::string body;
  std::string cause;  // unreadable: why
};
// Refuses files over the attachment limit, text that is not UTF-8 (the data file holds UTF-8
// only) and text that is not an HTML document (it would go out as plain text).
HtmlBodyRead read_html_body(const std::filesystem::path& path);

}  // namespace quorvel
