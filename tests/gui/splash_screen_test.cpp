#include "app/splash_screen.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "app/app_core.h"
#include "test_support.h"

namespace quorvel {
namespace {

// The splash over a core whose resource folder is a temporary folder.
struct SplashRig {
  QLabel* label(const char* name) const { return splash.window()->findChild<QLabel*>(QLatin1String(name)); }

  testing::TempDir dir;
  testing::TestEnv env;
  testing::MemorySecretStore secrets;
  AppCore core{env.clock, env.dispatcher, secrets, env.out, AppPaths{dir.path(), dir.path(), dir / "config", dir.path()}};
  QWidget main_window;
  SplashScreen splash{&main_window, core};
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
  testing::TestEnv env;
  testing::MemorySecretStore secrets;
  AppCore core{env.clock, env.dispatcher, secrets, env.out, AppPaths{dir.path(), dir.path(), dir / "config", dir.path()}};
  QWidget main_window;
  SplashScreen splash(&main_window, core);
  const QLabel* logo = splash.window()->findChild<QLabel*>(QLatin1String(SplashScreen::kLogo));
  EXPECT_EQ(logo->text(), QString::fromUtf8("📧"));
  EXPECT_TRUE(logo->pixmap().isNull());
}

TEST(SplashScreenTest, CloseRemovesTheSplashAndShowsTheMainWindow) {
  SplashRig r;
  r.main_window.show();  // the splash hides it while it is up
  SplashScreen splash(&r.main_window, r.core);
  const QPointer<QWidget> window = splash.window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(r.main_window.isVisible());
  splash.close();
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(r.main_window.isVisible());
}

}  // namespace
}  // namespace quorvel
