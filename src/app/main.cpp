// Program entry. Until the window exists it runs the start-up data steps and prints the log.
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <iostream>

#include "app/app_core.h"
#include "app/qt_dispatcher.h"
#include "model/clock.h"
#include "model/secret_store.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("quorvel");

  quorvel::AppPaths paths;
  paths.working_dir = std::filesystem::current_path();
  paths.exe_dir = QCoreApplication::applicationDirPath().toStdString();
  paths.config_dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).toStdString();

  std::string why;
  auto secrets = quorvel::open_secret_store(paths.config_dir, &why);
  quorvel::SystemClock clock;
  quorvel::QtDispatcher dispatcher;
  quorvel::AppCore core(clock, dispatcher, *secrets, std::cout, paths);
  if (!why.empty()) core.log("ℹ️ Passwords are kept in the local encrypted vault: " + why);
  core.run_startup_data_steps([](const std::string&) {});
  return 0;
}
