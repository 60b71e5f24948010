#pragma once
// The pieces of open.h's functions that do not start anything, so the
// argument building is tested on every system.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/process.h"
#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace platform::detail {

// A full path of a file that exists, or the Turkish error the user sees.
core::Result<> checkOpenable(const std::string& path);
// "file://" and the path, every byte but letters, digits, "-._~/" encoded
// as %XX: nothing in it needs quoting in a URI or a GVariant string.
std::string fileURI(std::string_view absPath);
// gdbus's arguments for the file manager's ShowItems with the file's URI.
std::vector<std::string> showItemsArgs(std::string_view absPath);
// explorer.exe's parameters that select the file: /select,"<path>", with
// Windows' separators (explorer takes no "/" in a path). Explorer
// reads its command line in its own way: a file name never holds a quote, so
// inside quotes nothing (commas, blanks, "&", "%") can end the path early or
// add an argument. A path that holds a quote or a control character, or is
// no full path, is refused.
core::Result<std::string> explorerSelectParams(std::string_view path);

#ifdef _WIN32
// Shows the file selected by explorer at the given path (the Windows
// folder's in the product). process, when given, receives the started
// process, so a test can wait for it.
core::Result<> showInFolderWith(const std::string& explorer, const std::string& path, win::Handle* process);
#else
// How the other program is started: the product does not wait for it
// (StartDetached); tests wait, to see what it was given.
using Starter = std::function<core::Result<>(const ProcessOptions&)>;
core::Result<> openWithSystem(const std::string& path, const Starter& start);
core::Result<> showInFileManager(const std::string& path, const Starter& start);
#endif

}  // namespace platform::detail
