/*
 * Shows the box through MessageBoxW, after widening both texts to the UTF-16 it takes.
 */
#include "platform/dialog.h"

#include "platform/win32.h"

namespace platform {

int ShowMessageBox(const std::string& title, const std::string& text, unsigned flags) {
    const std::wstring t = win::WidenLossy(title);
    const std::wstring m = win::WidenLossy(text);
    return MessageBoxW(nullptr, m.c_str(), t.c_str(), flags);
}

}  // namespace platform
