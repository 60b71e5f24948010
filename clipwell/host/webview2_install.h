#pragma once
// Windows only: the installed WebView2 runtime, and installing it when it is
// missing (with the user's consent, from Microsoft's bootstrapper).

#include <functional>
#include <string>

#include "core/error.h"
#include "host/webview2_runtime.h"
#include "http/http.h"

namespace webview2 {

// Microsoft's online bootstrapper.
inline constexpr const char* kBootstrapperURL = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// The runtime as this machine's registry and files show it.
Lookup FindInstalledRuntime();

// The usable runtime; when there is none, asks the user whether to install it
// and does so. No, or any failure, is an error.
core::Result<Runtime> EnsureRuntime();

// The downloaded bootstrapper, open for reading and shared for reading only:
// while this handle is open nobody can write, replace, rename or delete it.
struct Bootstrapper {
    std::string Path;
    void* Handle = nullptr;  // a HANDLE
};

struct InstallSteps {
    std::string URL = kBootstrapperURL;
    http::Client* Client = nullptr;  // nullptr: our client with its time limit
    // Refuses a file that is not signed by Microsoft (reading it through the handle).
    std::function<core::Result<>(const Bootstrapper& file)> Verify;
    // Runs the verified bootstrapper and waits for it.
    std::function<core::Result<>(const Bootstrapper& file)> Install;
    std::string TempBase;  // "" : the user's TEMP folder
};

// Downloads the bootstrapper into a new folder of its own under TempBase that
// only this user can access, opens it so that nobody can change it, checks it
// through that handle, runs it with the handle still open, and removes the
// folder again on every way out.
core::Result<> DownloadAndInstall(const InstallSteps& steps);

// WinVerifyTrust over the file's Authenticode signature, then the signer's
// certificate must name Microsoft Corporation as its organisation.
core::Result<> VerifyMicrosoftSignature(const Bootstrapper& file);

// Starts the bootstrapper per user ("/silent /install") and waits for it.
core::Result<> RunBootstrapper(const std::string& file);

}  // namespace webview2
