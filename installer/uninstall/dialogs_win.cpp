#include "platform/win32.h"
#include "uninstall/uninstall.h"

namespace uninstall {

int SystemDialogs::messageBox(const std::string& title, const std::string& text, unsigned flags) {
    std::wstring t = platform::win::Widen(title).value_or(L"");
    std::wstring m = platform::win::Widen(text).value_or(L"");
    return MessageBoxW(nullptr, m.c_str(), t.c_str(), flags);
}

}  // namespace uninstall
