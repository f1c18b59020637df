/*
 * Reads icon images from the resource folder, or from the built-in ":/icons/" resources when no
 * file is there, and sets them on windows. A failure comes back as a null pixmap with a reason,
 * which the two setters print to standard output before returning false.
 */
#include "gui/common/window_icon.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QWidget>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/app_paths.h"

namespace quorvel {
namespace {

void print_icon_failure(const std::string& error) {
  std::cout << "Could not set window icon: " << error << std::endl;
}

// The image at `path` (a file or a ":/" resource), or a null pixmap and the reader's reason.
QPixmap read_image(const QString& path, std::string* error) {
  // QImageReader opens both plain file paths and ":/" resource paths, so one reader serves both
  // sources.
  QImageReader reader(path);
  const QImage image = reader.read();
  if (image.isNull()) {
    if (error) *error = "cannot read '" + path.toStdString() + "': " + reader.errorString().toStdString();
    return {};
  }
  return QPixmap::fromImage(image);
}

}  // namespace

QString embedded_resource(const std::string& name) {
  return QStringLiteral(":/icons/") + QString::fromStdString(name);
}

QPixmap load_resource_image(const AppPaths& paths, const std::string& name, std::string* error) {
  const std::filesystem::path path = paths.resource_path(name);
  std::error_code ec;
  // The error_code overload does not throw. A failed check counts as no file and falls through to
  // the built-in copy.
  if (std::filesystem::exists(path, ec)) return read_image(QString::fromStdString(path.string()), error);
  return read_image(embedded_resource(name), error);
}

bool set_window_icon(QWidget* window, const AppPaths& paths) {
  std::string error;
  const QPixmap image = load_resource_image(paths, "icon.ico", &error);
  if (image.isNull()) {
    print_icon_failure(error);
    return false;
  }
  window->setWindowIcon(QIcon(image));
  return true;
}

bool apply_main_window_icon(QWidget* window, const AppPaths& paths) {
  std::string error;
  QPixmap image = load_resource_image(paths, "quorvel icon.png", &error);
  // This second attempt overwrites `error`, so if both fail, the message printed is the one from
  // icon.ico.
  if (image.isNull()) image = load_resource_image(paths, "icon.ico", &error);
  if (image.isNull()) {
    print_icon_failure(error);
    return false;
  }
  const QIcon icon(image);
  window->setWindowIcon(icon);
  QApplication::setWindowIcon(icon);
  return true;
}

}  // namespace quorvel
