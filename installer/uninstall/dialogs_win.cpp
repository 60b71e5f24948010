#include "platform/win32.h"
#include "uninstall/uninstall.h"

namespace uninstall {

int SystemDialogs::messageBox(const std::string& title, const std::string& text, unsigned flags) {
    // A message may quote bytes from a damaged record: show them as U+FFFD
    // rather than show nothing.
    std::wstring t = platform::win::WidenLossy(title);
    std::wstring m = platform::win::WidenLossy(text);
    return MessageBoxW(nullptr, m.c_str(), t.c_str(), flags);
}

}  // namespace uninstall
