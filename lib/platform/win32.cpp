/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 error codes into core::Error values. The
 * converters call the system twice, once to learn the length and once to fill a string of that
 * size. LastError passes the thread's error code to SystemError, which takes its wording from
 * SystemMessage, and that in turn uses NarrowLossy.
 */
#include "platform/win32.h"

namespace platform::win {

core::Result<std::wstring> Widen(std::string_view utf8) {
    // The conversion call treats a zero length as an error, so empty text is answered before it.
    if (utf8.empty()) return std::wstring();
    // With an explicit length no terminator is expected or counted: the two bytes C3 A9 give n =
    // 1.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return core::Fail("invalid UTF-8 text");
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

core::Result<std::string> Narrow(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0) return core::Fail("invalid UTF-16 text");
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::string NarrowLossy(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    // No failure is reported here: a call that returns 0 gives an empty string.
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring WidenLossy(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string SystemMessage(DWORD code) {
    wchar_t* buf = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system store a new buffer's address in buf, hence
    // the cast of &buf and the LocalFree below. No arguments are passed for placeholders such as
    // %1, so inserts must be ignored.
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf != nullptr) {
        text = NarrowLossy(std::wstring_view(buf, n));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    }
    if (buf != nullptr) LocalFree(buf);
    // A code without a message text still gives something to show, with its number in decimal.
    if (text.empty()) text = "Win32 error " + std::to_string(code);
    return text;
}

core::Error SystemError(std::string_view op, std::string_view path, DWORD code) {
    std::string text(op);
    if (!path.empty()) {
        text += ' ';
        text += path;
    }
    text += ": ";
    text += SystemMessage(code);
    // Common codes are kept as portable conditions so callers test them alike on every platform.
    std::error_code ec(static_cast<int>(code), std::system_category());
    // Only the error code is mapped; the text keeps the system's own message. Codes not listed
    // stay in system_category with their Win32 number.
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE: ec = std::make_error_code(std::errc::no_such_file_or_directory); break;
        case ERROR_ACCESS_DENIED: ec = std::make_error_code(std::errc::permission_denied); break;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: ec = std::make_error_code(std::errc::file_exists); break;
        case ERROR_DIR_NOT_EMPTY: ec = std::make_error_code(std::errc::directory_not_empty); break;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: ec = std::make_error_code(std::errc::device_or_resource_busy); break;
        default: break;
    }
    return core::Error(std::move(text), ec);
}

// GetLastError runs before SystemError's body, whose own system calls could replace the value.
// Call this directly after the failing function.
core::Error LastError(std::string_view op, std::string_view path) { return SystemError(op, path, GetLastError()); }

}  // namespace platform::win
