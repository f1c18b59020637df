// Program entry: the one application object on the Qt event loop.
#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include <iostream>

#include "core/app_core.h"
#include "core/app_paths.h"
#include "gui/common/qt_prompts.h"
#include "gui/shell/application.h"
#include "gui/shell/closing.h"
#include "gui/shell/termination_signals.h"
#include "core/qt_dispatcher.h"
#include "base/clock.h"
#include "model/folder_lock.h"
#include "model/secret_store.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  QApplication::setApplicationName("quorvel");
  // Hiding the window to the tray and closing a dialog must not end the program; closing
  // decides that itself.
  QApplication::setQuitOnLastWindowClosed(false);

  quorvel::AppPaths paths;
  paths.working_dir = std::filesystem::current_path();
  paths.exe_dir = QCoreApplication::applicationDirPath().toStdString();
  paths.config_dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toStdString();
  // The installed icons sit in a folder next to the program; a development run without it
  // looks in the working folder.
  if (const auto resources = paths.exe_dir / "resources"; std::filesystem::is_directory(resources))
    paths.resource_dir = resources;

  // A signal during start-up is kept until the event loop runs; one while the folder-in-use box
  // is shown ends the box, and with it the program.
  quorvel::EmailCampaignTool* tool = nullptr;
  bool signalled = false;
  bool refusing = false;
  quorvel::on_termination_signal([&] {
    if (tool) {
      tool->closing().end_session();
    } else {
      signalled = true;
      if (refusing) QCoreApplication::exit(1);
    }
  });

  // Before anything reads, moves aside or writes a file of the working folder. Held until the
  // process ends: it is destroyed after the application object, whose end writes the last file.
  quorvel::QtPrompts boxes(nullptr);
  refusing = true;
  const std::unique_ptr<quorvel::FolderLock> folder = quorvel::claim_working_folder(paths, boxes, std::cerr);
  refusing = false;
  if (!folder) return 1;

  std::string why;
  auto secrets = quorvel::open_secret_store(paths.config_dir, &why);
  quorvel::SystemClock clock;
  quorvel::QtDispatcher dispatcher;
  quorvel::ApplicationOptions options;
  // exit(), not quit(): quit() first offers every window a close, which would ask again.
  options.quit = [] { QCoreApplication::exit(0); };
  quorvel::EmailCampaignTool app(clock, dispatcher, *secrets, std::cout, paths, options);
  tool = &app;
  if (signalled) QTimer::singleShot(0, &qt, [&app] { app.closing().end_session(); });
  if (!why.empty()) app.core().log("ℹ️ Passwords are kept in the local encrypted vault: " + why);
  return qt.exec();
}
