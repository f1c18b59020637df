// Attachment files as the template editor checks and lists them, and HTML bodies read from files.
#include "model/template_files.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;

// A file of `size` bytes without writing them (a sparse file).
std::string file_of_size(const TempDir& dir, const std::string& name, std::uintmax_t size) {
  const std::filesystem::path path = dir / name;
  testing::write_file(path, "");
  // resize_file extends the empty file with zero bytes, giving the exact size that the size checks
  // see.
  std::filesystem::resize_file(path, size);
  return path.string();
}

TEST(TemplateFiles, SizesAreReadable) {
  struct Case {
    std::uintmax_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},          {500, "500 B"},           {1023, "1023 B"},    {1024, "1.0 KB"},
               {1536, "1.5 KB"},    {1048575, "1024.0 KB"},   {1048576, "1.0 MB"}, {10485760, "10.0 MB"},
               {5347737, "5.1 MB"}, {1073741824, "1024.0 MB"}};
  // Units step at 1024: 1023 stays in bytes and 1024 is 1.0 KB. 1048575 bytes is 1023.999 KB,
  // shown as 1024.0 KB, and 5347737 / 1048576 is about 5.1 MB. There is no unit past MB, so 1 GiB
  // reads 1024.0 MB.
  for (const Case& c : cases) EXPECT_EQ(_format_file_size(c.bytes), c.text) << c.bytes;
}

TEST(TemplateFiles, IconFollowsTheExtensionInAnyCase) {
  struct Case {
    const char* path;
    const char* icon;
  } cases[] = {{"/x/photo.PNG", "🖼️"},
               {"a.jpeg", "🖼️"},
               {"a.webp", "🖼️"},
               {"/d/Offer.Pdf", "📄"},
               {"letter.docx", "📝"},
               {"sheet.XLS", "📊"},
               {"pack.7z", "📦"},
               {"pack.tar.gz", "📎"},
               {"README", "📎"},
               {"/dir.pdf/notes", "📎"}};
  // Only the last extension of the file name counts: pack.tar.gz falls to the default by .gz, and
  // a folder named dir.pdf gives notes no extension.
  for (const Case& c : cases) EXPECT_EQ(attachment_icon(c.path), c.icon) << c.path;
}

TEST(TemplateFiles, TenMegabytesIsTheLargestFileAccepted) {
  TempDir dir;
  const std::string exact = file_of_size(dir, "exact.bin", kMaxAttachmentBytes);
  const std::string over = file_of_size(dir, "over.bin", kMaxAttachmentBytes + 1);
  const std::string small = file_of_size(dir, "small.txt", 10);
  std::vector<std::string> list{small};
  // exact is exactly the limit and is accepted once; small is already listed, and the second exact
  // is skipped without being refused.
  const std::vector<std::string> refused = add_attachment_paths(list, {over, exact, small, exact});
  EXPECT_EQ(refused, std::vector<std::string>{over});
  EXPECT_EQ(list, (std::vector<std::string>{small, exact}));
  // The message names the file by its base name; the flag switches File to Image.
  EXPECT_EQ(too_large_message(over, false),
            "File 'over.bin' is larger than 10MB.\nPlease choose a smaller file.");
  EXPECT_EQ(too_large_message(over, true),
            "Image 'over.bin' is larger than 10MB.\nPlease choose a smaller image.");
}

TEST(TemplateFiles, ListingShowsEachFileAndTotalsTheReadableOnes) {
  TempDir dir;
  const std::string pdf = file_of_size(dir, "offer.pdf", 1536);
  const std::string png = file_of_size(dir, "logo.png", 500);
  const std::string gone = (dir / "gone.docx").string();
  const AttachmentListing listing = list_attachments({pdf, gone, png});
  EXPECT_EQ(listing.lines, (std::vector<std::string>{"📄 offer.pdf (1.5 KB)", "📎 gone.docx (file not found)",
                                                     "🖼️ logo.png (500 B)"}));
  // All three files are counted but only the two found are summed: 1536 + 500 = 2036 bytes, about
  // 1.99 KB, shown as 2.0 KB.
  EXPECT_EQ(listing.summary, "3 attachment(s) - Total: 2.0 KB");
  EXPECT_EQ(list_attachments({}).summary, "No attachments");
}

TEST(TemplateFiles, MissingFilesAreDroppedAndNamed) {
  TempDir dir;
  const std::string kept = file_of_size(dir, "kept.pdf", 1);
  std::vector<std::string> paths{(dir / "a.pdf").string(), kept, (dir / "sub" / "b.zip").string()};
  // The vector is edited in place and the dropped paths come back in their order; the message
  // lists base names only.
  const std::vector<std::string> dropped = drop_missing_files(paths);
  EXPECT_EQ(paths, std::vector<std::string>{kept});
  EXPECT_EQ(missing_files_message(dropped),
            "The following files were not found and will be removed:\n\na.pdf\nb.zip");
}

TEST(TemplateFiles, HtmlBodyIsReadAsItIsOrRefused) {
  TempDir dir;
  // Leading blanks and CRLF line ends must come back byte for byte.
  const std::string doc = "  <!DOCTYPE html>\r\n<html><body>Caf\xC3\xA9 {name}</body></html>\r\n";
  struct Case {
    const char* file;
    std::string bytes;
    HtmlBodyRead::Kind kind;
    std::string body;
  } cases[] = {
      {"plain.html", doc, HtmlBodyRead::ok, doc},
      {"bom.html", "\xEF\xBB\xBF" + doc, HtmlBodyRead::ok, doc},
      {"fragment.html", "<p>Hello</p>", HtmlBodyRead::not_html, ""},
      {"latin1.html", "<html>Caf\xE9</html>", HtmlBodyRead::not_utf8, ""},
  };
  // A refused read leaves body empty. A leading UTF-8 byte order mark is dropped, \xE9 on its own
  // is not valid UTF-8, and a fragment without a document opening is not_html.
  for (const Case& c : cases) {
    testing::write_file(dir / c.file, c.bytes);
    const HtmlBodyRead read = read_html_body(dir / c.file);
    EXPECT_EQ(read.kind, c.kind) << c.file;
    EXPECT_EQ(read.body, c.body) << c.file;
  }
  // The body reader uses the same limit as attachments.
  EXPECT_EQ(read_html_body(file_of_size(dir, "huge.html", kMaxAttachmentBytes + 1)).kind,
            HtmlBodyRead::too_large);
  const HtmlBodyRead missing = read_html_body(dir / "missing.html");
  EXPECT_EQ(missing.kind, HtmlBodyRead::unreadable);
  // An unreadable file reports a cause text.
  EXPECT_FALSE(missing.cause.empty());
}

}  // namespace
}  // namespace quorvel
