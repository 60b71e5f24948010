/*
 * Finds a usable WebView2 runtime and, if the user agrees, installs one. EnsureRuntime looks
 * first, asks, hands the steps to DownloadAndInstall and then looks again, since only a second
 * lookup shows whether the install helped. One open read handle ties the middle together: download
 * returns it, the signature check reads through it, and it stays open while the bootstrapper runs.
 * Failures travel back as core::Result, and from the install onwards EnsureRuntime also shows them
 * to the user.
 */
#include "host/webview2_install.h"

#include "platform/win32.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <chrono>
#include <cstdio>

#include "platform/dialog.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace webview2 {

namespace {

using platform::win::Narrow;
using platform::win::NarrowLossy;
using platform::win::Widen;
using platform::win::WidenLossy;

// Matches the RegistryReader that FindRuntime expects. A missing key, a missing value, a value
// that is not a string and text that cannot be narrowed all come back as nullopt, so the caller
// treats them alike.
std::optional<std::string> readRegistry(Hive hive, const std::string& key, const std::string& value) {
    HKEY root = hive == Hive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, WidenLossy(key).c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring name = WidenLossy(value);
    std::optional<std::string> out;
    DWORD size = 0;
    // The first call passes no buffer and only asks for the size, which comes back in bytes.
    if (RegGetValueW(k, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        // Bytes become characters, with one spare: 24 bytes give 12 + 1 = 13 characters. If the
        // value grows between the two calls, the second one fails and the result stays nullopt.
        std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
        if (RegGetValueW(k, nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, buf.data(), &size) == ERROR_SUCCESS) {
            // Cuts the terminator and the spare character. Left in, they would become part of the
            // string, and ParseVersion refuses anything after the fourth number.
            buf.resize(wcsnlen(buf.c_str(), buf.size()));
            if (auto s = Narrow(buf)) out = *s;
        }
    }
    RegCloseKey(k);
    return out;
}

// A folder of that name does not count, and neither does a path that cannot be widened.
bool fileExists(const std::string& path) {
    auto w = Widen(path);
    if (!w) return false;
    DWORD attrs = GetFileAttributesW(w->c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

constexpr const char* kCaption = "Velantra Clipwell";

// Returns a clause without a closing full stop, because EnsureRuntime puts it to three uses:
// followed by the question, alone as the error, and after "kurulum bitti ama".
std::string missingText(const Lookup& found) {
    if (found.Installed) {
        return "Microsoft Edge WebView2 çalışma zamanı kullanılamıyor (kurulu sürüm " + found.Installed->Text() +
               ", en az " + std::string(kMinimumVersion) + " gerekli)";
    }
    return "Microsoft Edge WebView2 çalışma zamanı kurulu değil (en az " + std::string(kMinimumVersion) + " gerekli)";
}

// Writes the whole body into a new file at path, then opens it again for
// reading only and shared for reading only, and checks that the file opened is
// the one written (the folder is this user's alone, so only this user's own
// programs could come in between).
core::Result<platform::win::Handle> download(http::Client& client, const std::string& url, const std::string& path) {
    auto wide = Widen(path);
    if (!wide) return core::Fail(wide.error());
    auto resp = client.Get({.URL = url});
    if (!resp) return core::Fail(resp.error());
    // Checked before the file is created, so an error page is never saved as a program.
    if (!resp->OK()) return core::Fail(core::Errorf("kurulum programı indirilemedi: %s", resp->Status));
    BY_HANDLE_FILE_INFORMATION written{};
    {
        // CREATE_NEW fails if the name is already there instead of overwriting it, and share mode
        // 0 keeps other opens out while the body is being written.
        platform::win::Handle out(
            CreateFileW(wide->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out.Valid()) return core::Fail(platform::win::LastError("create", path));
        std::string buf(64 * 1024, '\0');
        for (;;) {
            auto n = resp->Body->Read(buf.data(), buf.size());
            if (!n) return core::Fail(n.error());
            // A read of zero bytes is the end of the body; a broken transfer arrives as an error
            // above.
            if (*n == 0) break;
            // WriteFile may take less than it was given, so the rest is offered again: with 65536
            // bytes read and 40000 taken, the next call starts at offset 40000 with 25536 left.
            for (std::size_t done = 0; done < *n;) {
                DWORD put = 0;
                if (!WriteFile(out.Get(), buf.data() + done, static_cast<DWORD>(*n - done), &put, nullptr))
                    return core::Fail(platform::win::LastError("write", path));
                done += put;
            }
        }
        // Taken while the write handle is still open, so the identity noted is surely that of the
        // file just written.
        if (!GetFileInformationByHandle(out.Get(), &written)) return core::Fail(platform::win::LastError("stat", path));
        // Release gives up ownership so the handle is closed once, here, where a failure can be
        // reported. It has to be closed before the reopen below, which does not share writing and
        // would fail beside an open write handle.
        if (!CloseHandle(out.Release())) return core::Fail(platform::win::LastError("close", path));
    }
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of following it, so the attribute
    // test below can see it.
    platform::win::Handle in(CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!in.Valid()) return core::Fail(platform::win::LastError("open", path));
    BY_HANDLE_FILE_INFORMATION opened{};
    if (!GetFileInformationByHandle(in.Get(), &opened)) return core::Fail(platform::win::LastError("stat", path));
    // Volume serial number and file index together identify a file on its volume, whatever its
    // name. A link count other than 1 means the same file can also be reached under another name,
    // and that is refused too.
    if (opened.dwVolumeSerialNumber != written.dwVolumeSerialNumber ||
        opened.nFileIndexHigh != written.nFileIndexHigh || opened.nFileIndexLow != written.nFileIndexLow ||
        opened.nNumberOfLinks != 1 || (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return core::Fail(core::Errorf("indirilen kurulum programı yazıldıktan sonra değiştirildi: %s", path));
    return in;
}

}  // namespace

Lookup FindInstalledRuntime() { return FindRuntime(readRegistry, fileExists); }

// Two separate conditions: the signature must verify, and the signer must be the expected
// organisation. A valid signature from anyone else fails the second.
core::Result<> VerifyMicrosoftSignature(const Bootstrapper& file) {
    auto wide = Widen(file.Path);
    if (!wide) return core::Fail(wide.error());
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof(info);
    info.pcwszFilePath = wide->c_str();
    info.hFile = static_cast<HANDLE>(file.Handle);  // what is read is what stays open
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    // VERIFY keeps the provider's state alive after the call; the signer's certificate is read
    // from it, so it must not be closed before then.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window says that there is no interactive user, in line with
    // WTD_UI_NONE.
    LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::string signer;
    if (status == ERROR_SUCCESS) {
        // The leaf certificate of the first signer.
        CRYPT_PROVIDER_DATA* prov = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* sgnr = prov ? WTHelperGetProvSignerFromChain(prov, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* cert = sgnr ? WTHelperGetProvCertFromChain(sgnr, 0) : nullptr;
        // If any link in this chain is missing, signer stays empty and the comparison below
        // refuses the file.
        if (cert && cert->pCert) {
            wchar_t org[256] = {};
            CertGetNameStringW(cert->pCert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_ORGANIZATION_NAME), org,
                               256);
            signer = NarrowLossy(org);
        }
    }
    // Releases the state whether or not the check succeeded. The name was copied into signer
    // first, because the certificate goes with the state.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (status != ERROR_SUCCESS) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
        return core::Fail(core::Errorf("indirilen kurulum programının imzası doğrulanamadı (%s)", std::string(code)));
    }
    // The whole name must match, including case; a name that merely contains it is refused.
    if (signer != "Microsoft Corporation") {
        return core::Fail(core::Errorf("indirilen kurulum programı Microsoft tarafından imzalanmamış (imzalayan: %s)",
                                       signer.empty() ? std::string("bilinmiyor") : signer));
    }
    return {};
}

core::Result<> RunBootstrapper(const std::string& file) {
    auto exe = Widen(file);
    if (!exe) return core::Fail(exe.error());
    // The quotes keep a path with spaces, such as a user's folder, together as one argument. The
    // string is not const because CreateProcessW may write into the command line buffer.
    std::wstring cmd = L"\"" + *exe + L"\" /silent /install";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe->c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        return core::Fail(platform::win::LastError("start", file));
    }
    // Both handles are owned from here on, so every return below closes them.
    platform::win::Handle process(pi.hProcess), thread(pi.hThread);
    // The bootstrapper downloads the runtime itself; give it time, but not forever.
    if (WaitForSingleObject(pi.hProcess, 15 * 60 * 1000) != WAIT_OBJECT_0) {
        // Termination is only requested here. The short wait lets the process end, because the
        // caller removes the folder next and a running program's file cannot be deleted.
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
        return core::Fail("WebView2 kurulumu 15 dakikada bitmedi");
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    // Zero alone is success; an exit code of 3 is reported as 0x00000003.
    if (code != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
        return core::Fail(core::Errorf("WebView2 kurulumu başarısız oldu (çıkış kodu %s)", std::string(text)));
    }
    return {};
}

core::Result<> DownloadAndInstall(const InstallSteps& steps) {
    // Stays empty when the caller supplies a client, which is then borrowed and not destroyed
    // here.
    std::unique_ptr<http::Client> own;
    http::Client* client = steps.Client;
    if (!client) {
        own = http::NewClient({.Timeout = std::chrono::minutes(5)});
        client = own.get();
    }
    std::string base = steps.TempBase;
    if (base.empty()) {
        wchar_t tmp[MAX_PATH + 1] = {};
        DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
        // Zero is a failure. For a buffer that is too small the call returns the size it needs, so
        // a value above MAX_PATH means tmp holds no path.
        if (n == 0 || n > MAX_PATH) return core::Fail(platform::win::LastError("GetTempPath"));
        base = NarrowLossy(std::wstring_view(tmp, n));
    }
    auto probe = platform::CreateTempFile(base, "clipwell-webview2-");
    if (!probe) return core::Fail(probe.error());
    // The file name only reserved a unique name; a new folder, this user's
    // alone, takes it over (one that is there already is never used).
    std::string dir = *probe + ".d";
    (void)platform::RemoveFile(*probe);
    // Comes before removeDir is declared, so a folder that could not be created here is not
    // deleted either.
    if (auto r = platform::CreatePrivateDir(dir); !r) return r;
    struct cleanup {
        std::string dir;
        ~cleanup() { (void)platform::RemoveAll(dir); }
    } removeDir{dir};

    const std::string file = platform::JoinPath({dir, "MicrosoftEdgeWebview2Setup.exe"});
    // Declared after the folder's clean-up: closed before it runs.
    auto held = download(*client, steps.URL, file);
    if (!held) return core::Fail(held.error());
    // Carries the raw handle without owning it; held closes it after Install has returned.
    const Bootstrapper bootstrapper{file, held->Get()};
    if (auto r = steps.Verify(bootstrapper); !r) return r;
    // Still open: the file that starts is the file verified.
    return steps.Install(bootstrapper);
}

// On success the returned runtime comes from a lookup, never from the installer's word. A refusal
// returns the error without a second message box, since the user has just answered one.
core::Result<Runtime> EnsureRuntime() {
    Lookup found = FindInstalledRuntime();
    if (found.Usable) return *found.Usable;
    std::string text = missingText(found);
    const std::string question = text +
                                 ".\n\nVelantra Clipwell bu bileşen olmadan açılamaz. Microsoft'un kurulum programı "
                                 "indirilip çalışma zamanı şimdi kurulsun mu?";
    int answer = platform::ShowMessageBox(kCaption, question, MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND);
    // Anything but Yes counts as a refusal, including a box that could not be shown.
    if (answer != IDYES) return core::Fail(text);
    InstallSteps steps;
    steps.Verify = VerifyMicrosoftSignature;
    // Install receives the whole Bootstrapper, while RunBootstrapper needs only its path. Client
    // and TempBase keep their defaults.
    steps.Install = [](const Bootstrapper& file) { return RunBootstrapper(file.Path); };
    if (auto r = DownloadAndInstall(steps); !r) {
        std::string why = "WebView2 çalışma zamanı kurulamadı: " + r.error().Text();
        platform::ShowMessageBox(kCaption, why, MB_OK | MB_ICONERROR);
        return core::Fail(why);
    }
    // An exit code of zero does not prove that a new enough version and its DLL are in place, so
    // the same rules are applied again.
    found = FindInstalledRuntime();
    if (found.Usable) return *found.Usable;
    std::string why = "WebView2 kurulumu bitti ama " + missingText(found);
    platform::ShowMessageBox(kCaption, why, MB_OK | MB_ICONERROR);
    return core::Fail(why);
}

}  // namespace webview2
