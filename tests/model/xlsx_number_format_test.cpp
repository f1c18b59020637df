/*
 * Checks XlsxNumberFormat's two steps: deciding from a format code or a built-in id whether a cell
 * holds a number, date, date-time or time, and then turning the stored double into text for that
 * kind. The tables pin which codes count as date-like, the exact text produced, the two day-count
 * epochs and the values outside the date range.
 */
#include "model/xlsx_number_format.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using Kind = XlsxNumberFormat::Kind;

// Letters count as date or time parts only outside quotes, backslash escapes and colour brackets.
// A bracketed [h] or [mm] means elapsed time, and mm next to ss reads as minutes rather than
// months.
TEST(XlsxNumberFormatTest, TellsDatesAndTimesFromTheFormatCode) {
  const struct {
    const char* code;
    Kind kind;
  } cases[] = {
      {"dd.mm.yyyy", Kind::date},
      {"yyyy-mm-dd hh:mm:ss", Kind::date_time},
      {"mmm yyyy", Kind::date},
      {"mmmm", Kind::date},
      {"[$-409]d-mmm-yy;@", Kind::date},
      {"h:mm AM/PM", Kind::time},
      {"h:mm a/p", Kind::time},
      {"mm:ss", Kind::time},
      {"[h]:mm:ss", Kind::time},
      {"[mm]", Kind::time},
      {"General", Kind::number},
      {"0.00E+00", Kind::number},
      {"#,##0.00 \"EUR\"", Kind::number},
      {"0\" days\"", Kind::number},
      {"#,##0\\ \\d", Kind::number},
      {"[Red]#,##0;[Blue]-#,##0", Kind::number},
      {"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)", Kind::number},
      {"@", Kind::number},
      {"0;dd.mm.yyyy", Kind::number},  // only the first section counts
  };
  for (const auto& c : cases) EXPECT_EQ(XlsxNumberFormat::kind_of_code(c.code), c.kind) << c.code;
}

// With an empty code the id alone decides: 14 is a date, 22 a date-time, 20 a time, and 0 and 49
// are numbers.
TEST(XlsxNumberFormatTest, KnowsTheBuiltInFormatsWithoutACode) {
  EXPECT_EQ(XlsxNumberFormat::kind_of(14, ""), Kind::date);
  EXPECT_EQ(XlsxNumberFormat::kind_of(22, ""), Kind::date_time);
  EXPECT_EQ(XlsxNumberFormat::kind_of(20, ""), Kind::time);
  EXPECT_EQ(XlsxNumberFormat::kind_of(0, ""), Kind::number);
  EXPECT_EQ(XlsxNumberFormat::kind_of(49, ""), Kind::number);
  // A workbook may give a built-in id a code of its own; the code wins.
  EXPECT_EQ(XlsxNumberFormat::kind_of(14, "0.00"), Kind::number);
}

// Numbers print with the shortest digits that read back exactly, with no exponent up to 2^53 and
// with one for tiny or huge values. Serials 59 to 61 cover the day the 1900 count includes
// although the calendar lacks it. In the 1904 count 43904 gives the same text as 45366 in the 1900
// count, because the epochs are 1462 days apart. 45366.9999999 is 1e-7 days short of midnight and
// rounds up. A date kind drops the .75, a time kind drops the day, and -1 or 3000000 fall back to
// plain number text.
TEST(XlsxNumberFormatTest, WritesNumbersDatesAndTimes) {
  const struct {
    double value;
    Kind kind;
    bool date1904;
    const char* text;
  } cases[] = {
      {4915112345678.0, Kind::number, false, "4915112345678"},
      {123456789012345.0, Kind::number, false, "123456789012345"},
      {9007199254740992.0, Kind::number, false, "9007199254740992"},
      {-42.0, Kind::number, false, "-42"},
      {-0.0, Kind::number, false, "0"},
      {0.1, Kind::number, false, "0.1"},
      {1.5, Kind::number, false, "1.5"},
      {0.1 + 0.2, Kind::number, false, "0.30000000000000004"},
      {123456.789, Kind::number, false, "123456.789"},
      {1e-7, Kind::number, false, "1e-07"},
      {1e300, Kind::number, false, "1e+300"},
      {45366.0, Kind::date, false, "2024-03-15"},
      {36525.0, Kind::date, false, "1999-12-31"},
      {1.0, Kind::date, false, "1900-01-01"},
      {59.0, Kind::date, false, "1900-02-28"},
      {60.0, Kind::date, false, "1900-02-29"},
      {61.0, Kind::date, false, "1900-03-01"},
      {2958465.0, Kind::date, false, "9999-12-31"},
      {0.0, Kind::date, true, "1904-01-01"},
      {43904.0, Kind::date, true, "2024-03-15"},
      {45366.60416666666, Kind::date_time, false, "2024-03-15 14:30:00"},
      {45366.9999999, Kind::date_time, false, "2024-03-16 00:00:00"},
      {45366.75, Kind::date, false, "2024-03-15"},
      {0.3854166666666667, Kind::time, false, "09:15:00"},
      {45366.5, Kind::time, false, "12:00:00"},
      {-1.0, Kind::date, false, "-1"},
      {3000000.0, Kind::date, false, "3000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XlsxNumberFormat::text(c.value, c.kind, c.date1904), c.text) << c.value;
}

}  // namespace
}  // namespace quorvel
