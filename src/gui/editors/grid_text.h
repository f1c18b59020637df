/*
 * Converts cell texts between the grids' QString form and the core's UTF-8 std::string form one
 * element at a time, keeping order and count; to_std has a flat and a nested overload, to_q only a
 * flat one.
 */
#pragma once
// The grids hold QString cells; the core reads and writes UTF-8 std::string rows.
#include <QString>
#include <string>
#include <vector>

namespace quorvel {

inline std::vector<std::string> to_std(const std::vector<QString>& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const QString& t : texts) out.push_back(t.toStdString());
  return out;
}

inline std::vector<std::vector<std::string>> to_std(const std::vector<std::vector<QString>>& rows) {
  std::vector<std::vector<std::string>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(to_std(row));
  return out;
}

inline std::vector<QString> to_q(const std::vector<std::string>& texts) {
  std::vector<QString> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(QString::fromStdString(t));
  return out;
}

}  // namespace quorvel
