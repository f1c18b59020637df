// What the spreadsheet grid costs on the UI thread with a large contact list: loading the rows,
// painting the visible part, scrolling, searching every cell and one keystroke in the edit bar
// (which writes the cell, repaints and recounts the status row).
// Usage: grid_bench [rows, default 100000] [repetitions, default 20]
#include <time.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/user_prompts.h"
#include "bench_timing.h"
#include "gui/common/theme.h"
#include "gui/editors/spreadsheet_grid.h"

using namespace quorvel;
using bench::measure;

namespace {

class SilentPrompts final : public UserPrompts {
 public:
  bool ask_yes_no(const std::string&, const std::string&) override { return false; }
  void show_info(const std::string&, const std::string&) override {}
  void show_warning(const std::string&, const std::string&) override {}
  void show_error(const std::string&, const std::string&) override {}
};

std::vector<std::vector<QString>> contacts(int rows) {
  static const char* kStatus[] = {"Ready", "📧 Sent (1)", "📧 Sent (2)", "📬 Opened", "✅ Replied", "❌ Bounced"};
  std::vector<std::vector<QString>> out;
  out.reserve(rows);
  for (int i = 0; i < rows; ++i) {
    out.push_back({QStringLiteral("Person %1").arg(i), QStringLiteral("person%1@example.org").arg(i),
                   QStringLiteral("Company %1").arg(i % 977), QStringLiteral("+1 555 %1").arg(1000000 + i),
                   i % 5 == 0 ? QStringLiteral("met at the fair, wants a call back next week") : QString(),
                   QString::fromUtf8(kStatus[i % 6])});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  apply_application_theme(app);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 20;

  SilentPrompts prompts;
  SpreadsheetGrid grid(GridSettings::contacts(), prompts, [](const std::string&) {});
  grid.set_columns({"Name", "Email", "Company", "Phone", "Notes", "Status"});
  grid.resize(1390, 700);
  grid.show();
  QApplication::processEvents();
  QWidget* sheet = grid.sheet();
  // Paints straight into an image, as the window's backing store would: the cost of paintEvent.
  QImage canvas(sheet->size(), QImage::Format_ARGB32_Premultiplied);
  auto paint = [&] { sheet->render(&canvas); };
  std::printf("grid of %d rows x 6 columns, sheet %d x %d px\n", rows, sheet->width(), sheet->height());

  const auto data = contacts(rows);
  measure("set_rows (copy of the rows included)", std::max(3, reps / 5), [&] { grid.set_rows(data); });
  measure("full repaint of the visible sheet", reps, paint);

  QScrollBar* bar = grid.vertical_scroll_bar();
  measure("scroll one wheel unit + repaint", reps, [&] {
    grid.on_mousewheel(-120);
    paint();
  });
  bar->setValue(bar->maximum() / 2);
  measure("repaint in the middle of the sheet", reps, paint);

  grid.search_box()->setText(QStringLiteral("person 4999"));  // one match, in the Name column
  measure("search over all cells, 1 result + repaint", reps, [&] {
    grid.search();
    paint();
  });
  grid.search_box()->setText(QStringLiteral("example"));  // every e-mail cell
  measure("search over all cells, every row matches", reps, [&] {
    grid.search();
    paint();
  });
  grid.clear_search();

  grid.select_cell(rows / 2, 4);
  QLineEdit* bar_entry = grid.edit_bar();
  measure("keystroke in the edit bar + repaint", reps * 5, [&] {
    bar_entry->setText(bar_entry->text() + QLatin1Char('x'));
    grid.on_edit_key();
    paint();
  });
  measure("redraw + status row (no change)", reps, [&] {
    grid.redraw();
    paint();
  });
  measure("select all + repaint", std::max(3, reps / 5), [&] {
    grid.select_all();
    paint();
  });
  return 0;
}
