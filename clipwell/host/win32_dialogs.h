#pragma once
// The system's folder picker and clipboard for the WebView2 host. Windows
// builds only.

#include "platform/win32.h"

#include <string>

#include "core/error.h"

namespace host::win32 {

// The clipboard's text ("" when it holds none).
core::Result<std::string> readClipboardText(HWND owner);
// The folder picker, modal to owner, titled title and opened at start; ""
// when the user cancels.
core::Result<std::string> pickFolder(HWND owner, const std::string& title, const std::string& start);

}  // namespace host::win32
