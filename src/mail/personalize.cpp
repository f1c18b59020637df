/*
 * Makes a template's text personal for one contact. personalize_content first walks the contact's
 * keys, building for each an escaped, case-insensitive brace pattern and splicing the value in
 * with replace_literally; it then splits the contact's `name` with split_words and fills the
 * first-name and last-name placeholders. contact_value_text turns each JSON value into the
 * inserted text. Because the column pass runs first, a contact column literally named first_name
 * is used before the value derived from `name`.
 */
#include "mail/personalize.h"

#include <QRegularExpression>
#include <QString>

#include <utility>
#include <vector>

namespace quorvel {

namespace {

// "{" or "{{", the name, "}" or "}}".
QRegularExpression placeholder_pattern(const QString& name_pattern) {
  // Each side may have one or two braces, so "{city}", "{{city}}" and "{city}}" all match the
  // column "city".
  return QRegularExpression(QStringLiteral("\\{\\{?") + name_pattern + QStringLiteral("\\}\\}?"),
                            QRegularExpression::CaseInsensitiveOption);
}

// Every match replaced by `value` as it stands: no group references, no escapes.
QString replace_literally(const QString& text, const QRegularExpression& pattern,
                          const QString& value) {
  auto it = pattern.globalMatch(text);
  // No match returns the input as it is, without building a copy.
  if (!it.hasNext()) return text;
  QString out;
  qsizetype last = 0;
  while (it.hasNext()) {
    const auto m = it.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    out += value;
    last = m.capturedEnd();
  }
  out += QStringView(text).mid(last);
  return out;
}

// The white space that Python's str.split() splits on.
bool is_split_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::vector<QString> split_words(const QString& text) {
  std::vector<QString> words;
  QString word;
  // Walking UCS-4 code points keeps characters outside the BMP whole, so is_split_space sees real
  // code points, not UTF-16 halves.
  for (const char32_t c : text.toUcs4()) {
    if (is_split_space(c)) {
      if (!word.isEmpty()) words.push_back(std::exchange(word, QString()));
    } else {
      word += QString::fromUcs4(&c, 1);
    }
  }
  if (!word.isEmpty()) words.push_back(word);
  return words;
}

}  // namespace

std::string contact_value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump();
}

std::string personalize_content(const std::string& text, const Json& contact) {
  if (text.empty() || !contact.is_object()) return text;
  QString result = QString::fromStdString(text);

  for (const auto& [column, value] : contact.items()) {
    const std::string value_text = contact_value_text(value);
    // A null or empty value is skipped, so a placeholder such as "{phone}" stays visible in the
    // text.
    if (value_text.empty()) continue;
    const auto pattern =
        placeholder_pattern(QRegularExpression::escape(QString::fromStdString(column)));
    result = replace_literally(result, pattern, QString::fromStdString(value_text));
  }

  const auto name_it = contact.find("name");
  const std::string name = name_it == contact.end() ? std::string() : contact_value_text(*name_it);
  if (!name.empty()) {
    const auto words = split_words(QString::fromStdString(name));
    const QString first = words.empty() ? QString() : words.front();
    // "Ann Marie Lee" gives first "Ann" and last "Lee"; a one-word name "Ann" gives an empty last,
    // so "{last_name}" is replaced by nothing.
    const QString last = words.size() >= 2 ? words.back() : QString();
    result = replace_literally(result, placeholder_pattern(QStringLiteral("first_?name")), first);
    result = replace_literally(result, placeholder_pattern(QStringLiteral("last_?name")), last);
  }
  return result.toStdString();
}

}  // namespace quorvel
