/*
 * Gives an email address its normal form, trimming white space at both ends and lower-casing it,
 * byte by byte for pure ASCII and through QString's Unicode rules otherwise.
 */
#include "model/address.h"

#include <QString>

#include "base/ascii.h"

namespace quorvel {
namespace {
// Treats space, 0x09 to 0x0d and 0x1c to 0x1f as white space.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f); }
}  // namespace

std::string normalize_email(std::string_view address) {
  bool ascii = true;
  for (unsigned char c : address) ascii = ascii && c < 0x80;
  if (!ascii) {
    // Rare: full Unicode trimming and case mapping.
    const QString s = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size()));
    return s.trimmed().toLower().toStdString();
  }
  size_t b = 0, e = address.size();
  while (b < e && is_ascii_space(address[b])) ++b;
  while (e > b && is_ascii_space(address[e - 1])) --e;
  std::string out(address.substr(b, e - b));
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace quorvel
