/*
 * Reads text from the Windows clipboard and lets the user choose a folder in the shell's dialog,
 * giving back a narrow string or an error message. The two functions share no state. The picker is
 * a COM object, so the calling thread must have COM initialised first.
 */
#include "host/win32_dialogs.h"

#include <shobjidl.h>

#include "host/win32_com.h"

namespace host::win32 {

core::Result<std::string> readClipboardText(HWND owner) {
    // Another program may hold the clipboard for a moment.
    bool open = false;
    // Up to ten tries with 20 ms after each failure, so a held clipboard blocks the caller for
    // about 200 ms.
    for (int i = 0; i < 10 && !(open = OpenClipboard(owner)); ++i) Sleep(20);
    if (!open) return core::Fail(platform::win::LastError("OpenClipboard"));
    std::string text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (auto* p = static_cast<const wchar_t*>(GlobalLock(data))) {
            // The block can be larger than the text, so its size is just an upper bound and the
            // text ends at the first null. It is copied out before the clipboard closes, because
            // the clipboard owns the handle.
            SIZE_T chars = GlobalSize(data) / sizeof(wchar_t);
            text = platform::win::NarrowLossy(std::wstring_view(p, wcsnlen(p, chars)));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

core::Result<std::string> pickFolder(HWND owner, const std::string& title, const std::string& start) {
    IFileOpenDialog* dialog = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(&dialog));
    if (FAILED(hr)) return core::Fail("klasör seçici açılamadı: " + hresultText(hr));
    FILEOPENDIALOGOPTIONS opts = 0;
    dialog->GetOptions(&opts);
    // Added to the dialog's default options. Restricting the choice to the file system is what
    // lets SIGDN_FILESYSPATH yield a path below.
    dialog->SetOptions(opts | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    dialog->SetTitle(platform::win::WidenLossy(title).c_str());
    if (!start.empty()) {
        IShellItem* folder = nullptr;
        // A start folder that cannot be resolved is no error; the dialog then picks its own
        // starting place.
        if (SUCCEEDED(SHCreateItemFromParsingName(platform::win::WidenLossy(start).c_str(), nullptr, IID_IShellItem,
                                                  reinterpret_cast<void**>(&folder)))) {
            dialog->SetFolder(folder);
            folder->Release();
        }
    }
    hr = dialog->Show(owner);
    core::Result<std::string> result = std::string();
    // Cancelling arrives as a failure code, so it must be tested before FAILED.
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        result = std::string();
    } else if (FAILED(hr)) {
        result = core::Fail("klasör seçici açılamadı: " + hresultText(hr));
    } else {
        IShellItem* item = nullptr;
        // hr is reused so that the check below catches a failure of either call.
        if (SUCCEEDED(hr = dialog->GetResult(&item))) {
            LPWSTR path = nullptr;
            hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
            if (SUCCEEDED(hr)) result = takeString(path);
            item->Release();
        }
        if (FAILED(hr)) result = core::Fail("seçilen klasör okunamadı: " + hresultText(hr));
    }
    dialog->Release();
    return result;
}

}  // namespace host::win32
