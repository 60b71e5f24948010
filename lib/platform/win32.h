#pragma once
// The one place that includes <windows.h>, and the checked UTF-8 / UTF-16 pair
// used at every Win32 call. Windows builds only.

#include <windows.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace platform::win {

// Converts UTF-8 to UTF-16; invalid UTF-8 is an error.
core::Result<std::wstring> Widen(std::string_view utf8);
// Converts UTF-16 to UTF-8; unpaired surrogates are an error.
core::Result<std::string> Narrow(std::wstring_view utf16);
// Lossy forms for texts that come from the system itself (messages, names)
// or go to it only to be shown: what does not convert becomes U+FFFD.
std::string NarrowLossy(std::wstring_view utf16);
std::wstring WidenLossy(std::string_view utf8);

// The system's message for a Win32 error code, without the final line break.
std::string SystemMessage(DWORD code);
// "<op> <path>: <message>" with the code kept as a std::error_code.
core::Error SystemError(std::string_view op, std::string_view path, DWORD code);
core::Error LastError(std::string_view op, std::string_view path = {});

// Owns a HANDLE and closes it.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h_(o.Release()) {}
    Handle& operator=(Handle&& o) noexcept {
        Reset(o.Release());
        return *this;
    }
    ~Handle() { Reset(); }
    HANDLE Get() const { return h_; }
    bool Valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    HANDLE Release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void Reset(HANDLE h = nullptr) {
        if (Valid()) CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace platform::win

namespace platform {
// Every child the product starts runs hidden and without a console window.
void ConfigureHiddenCommand(STARTUPINFOW& si, DWORD& creationFlags);
}  // namespace platform
