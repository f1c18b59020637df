#pragma once
// The application's icon images: a file of the resource folder when it is there, else the copy
// built into the program. UI thread only (pixmaps need the QGuiApplication).
#include <QPixmap>
#include <string>

class QWidget;

namespace quorvel {

struct AppPaths;

// Where the built-in copies of the icon files live: ":/icons/<name>".
QString embedded_resource(const std::string& name);

// The image `name` ("quorvel icon.png", "icon.ico"): the file at paths.resource_path(name) when
// it exists, else the built-in copy. A file that exists but cannot be read is an error (a null
// pixmap and `error` set), not a reason to use the built-in copy.
QPixmap load_resource_image(const AppPaths& paths, const std::string& name, std::string* error);

// Gives a dialog window the icon "icon.ico"; on failure prints "Could not set window icon:
// {error}" to standard output and leaves the window's icon as it was. Returns whether it was set.
bool set_window_icon(QWidget* window, const AppPaths& paths);

// The main window's icon: "quorvel icon.png", else "icon.ico", else the message above. The icon
// also becomes the application's default for every window opened later.
bool apply_main_window_icon(QWidget* window, const AppPaths& paths);

}  // namespace quorvel
