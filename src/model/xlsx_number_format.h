#pragma once
// How a number in a workbook cell reads as text, decided by the cell's number format. Whole
// numbers have no fraction (a phone number 4915112345678 stays exactly that); other numbers take
// their shortest form that reads back as the same value (0.1, 1.5). Dates read YYYY-MM-DD, times
// HH:MM:SS, date-times "YYYY-MM-DD HH:MM:SS" (the ISO 8601 order: it sorts and is read the same
// everywhere, where the workbook's own pattern depends on the locale). Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

class XlsxNumberFormat {
 public:
  enum class Kind { number, date, time, date_time };

  // The kind of the format with number-format `id`: its `code` decides when the workbook gives
  // one, else the built-in formats of that id.
  static Kind kind_of(std::size_t id, std::string_view code);
  // The kind of a format code such as "dd.mm.yyyy" or "#,##0.00": the date and time letters of
  // its first section, outside quoted text, escapes and [colour] brackets.
  static Kind kind_of_code(std::string_view code);

  // `value` as text in a format of `kind`. Dates count days from 1899-12-30 (the 1900 system,
  // with its 29 February 1900) or from 1904-01-01 when `date1904`; times are the fraction of a
  // day, rounded to the second. A date outside the years 1900 to 9999 reads as a number.
  static std::string text(double value, Kind kind, bool date1904);
  static std::string number_text(double value);
};

}  // namespace quorvel
