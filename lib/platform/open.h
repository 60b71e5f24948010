#pragma once
// Handing a file to the desktop: opening it with the program the system
// gives its kind, and showing it selected in the file manager. Both take a
// full path of a file that exists, and start the other program without
// waiting for it: a player stays open as long as the user likes.

#include <string>

#include "core/error.h"

namespace platform {

// Windows: ShellExecuteW's "open". Elsewhere: xdg-open.
core::Result<> OpenWithSystem(const std::string& path);
// Windows: explorer /select,"<path>". Elsewhere: the desktop's file manager
// over D-Bus (org.freedesktop.FileManager1.ShowItems through gdbus) or, when
// none answers, xdg-open on the file's folder.
core::Result<> ShowInFileManager(const std::string& path);

}  // namespace platform
