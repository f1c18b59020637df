#include "gui/shell/splash_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <iostream>
#include <sstream>

#include "core/app_paths.h"
#include "gui/common/window_icon.h"
#include "support/test_support.h"

namespace quorvel {
namespace {

// The splash over a resource folder that is a temporary folder.
struct SplashRig {
  QLabel* label(const char* name) const { return splash.window()->findChild<QLabel*>(QLatin1String(name)); }

  testing::TempDir dir;
  AppPaths paths{dir.path(), dir.path(), dir / "config", dir.path()};
  QWidget main_window;
  SplashScreen splash{&main_window, paths};
};

TEST(SplashScreenTest, ShowsEachStatusInTurn) {
  SplashRig r;
  EXPECT_EQ(r.label(SplashScreen::kStatus)->text(), QStringLiteral("Initializing..."));
  for (const char* text : {"Initializing variables...", "Loading saved data...", "Migrating data...",
                           "Building interface...", "Starting services...", "Ready!"}) {
    r.splash.update_status(text);
    EXPECT_EQ(r.splash.status_text(), text);
    EXPECT_EQ(r.label(SplashScreen::kStatus)->text().toStdString(), text);
  }
}

// Without the file the built-in logo is drawn; a file that cannot be read gives the pictograph.
TEST(SplashScreenTest, UnreadableLogoFallsBackToThePictograph) {
  {
    SplashRig missing;
    const QLabel* logo = missing.label(SplashScreen::kLogo);
    EXPECT_EQ(logo->pixmap().size(), QSize(64, 64));
    EXPECT_TRUE(logo->text().isEmpty());
  }
  testing::TempDir dir;
  testing::write_file(dir / "quorvel icon.png", "not an image");
  const AppPaths paths{dir.path(), dir.path(), dir / "config", dir.path()};
  QWidget main_window;
  SplashScreen splash(&main_window, paths);
  const QLabel* logo = splash.window()->findChild<QLabel*>(QLatin1String(SplashScreen::kLogo));
  EXPECT_EQ(logo->text(), QString::fromUtf8("📧"));
  EXPECT_TRUE(logo->pixmap().isNull());
}

TEST(SplashScreenTest, CloseRemovesTheSplashAndShowsTheMainWindow) {
  SplashRig r;
  r.main_window.show();  // the splash hides it while it is up
  SplashScreen splash(&r.main_window, r.paths);
  const QPointer<QWidget> window = splash.window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(r.main_window.isVisible());
  splash.close();
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(r.main_window.isVisible());
}

// The main window's icon: a file that cannot be read is skipped for the next choice, never
// replaced by the built-in copy of the same image; when nothing can be read the window keeps
// its icon and the reason is printed.
TEST(SplashScreenTest, MainWindowIconFallsBackFromTheLogoToTheIconFile) {
  const struct {
    bool bad_logo, small_ico, bad_ico;
    int expected_size;  // 0: no icon set
  } cases[] = {
      {false, false, false, 256},  // built-in logo
      {true, true, false, 16},     // the folder's icon.ico
      {true, false, true, 0},
  };
  for (const auto& c : cases) {
    SplashRig r;
    if (c.bad_logo) testing::write_file(r.dir / "quorvel icon.png", "not an image");
    if (c.bad_ico) testing::write_file(r.dir / "icon.ico", "not an icon");
    if (c.small_ico) {
      QImage small(16, 16, QImage::Format_ARGB32);
      small.fill(Qt::red);
      ASSERT_TRUE(small.save(QString::fromStdString((r.dir / "icon.ico").string()), "ICO"));
    }
    QApplication::setWindowIcon(QIcon());
    QWidget window;
    std::ostringstream out;
    std::streambuf* const saved = std::cout.rdbuf(out.rdbuf());
    const bool set = apply_main_window_icon(&window, r.paths);
    std::cout.rdbuf(saved);

    SCOPED_TRACE(out.str());
    EXPECT_EQ(set, c.expected_size != 0);
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    EXPECT_EQ(sizes.empty() ? 0 : sizes.front().width(), c.expected_size);
    EXPECT_EQ(QApplication::windowIcon().isNull(), c.expected_size == 0);
    EXPECT_EQ(out.str().rfind("Could not set window icon: ", 0) == 0, c.expected_size == 0);
  }
}

}  // namespace
}  // namespace quorvel
