#pragma once
// The system's message box, for programs that have no window of their own to
// speak through (setup before its window, Uninstall, the window's start-up).

#include <string>

namespace platform {

// Shows text under title and waits for an answer. flags and the answer are
// the system's (MB_* and ID* values). Windows: MessageBoxW without owner; a
// text with broken UTF-8 shows U+FFFD there rather than nothing. Elsewhere the
// terminal: the text on standard error, and a yes/no question (MB_YESNO)
// answered "Evet" only by an explicit "e" or "y".
int ShowMessageBox(const std::string& title, const std::string& text, unsigned flags);

}  // namespace platform
