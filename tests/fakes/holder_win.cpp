/*
 * Keeps the tool's standard output and error open after it ends, through a child that inherits the
 * handles or through duplicates placed in a process outside the job.
 */
#include "holder.h"
#include "platform/process.h"
#include "platform/win32.h"

bool StartHolder(const std::string& self, const std::vector<std::string>& args) {
    auto app = platform::win::Widen(self);
    // CreateProcessW may write into its command line, so it needs a mutable buffer.
    auto cmd = platform::win::Widen(platform::BuildWindowsCommandLine(self, args));
    if (!app || !cmd) return false;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // The standard handles came inheritable from our parent's pipes.
    if (!CreateProcessW(app->c_str(), cmd->data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
        return false;
    // Closing these only drops our references; the child runs on.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

bool StartHolderApart(const std::string&, const std::vector<std::string>&) {
    return false;  // the run's job takes in every process the tool starts
}

bool LendOutput(long pid) {
    platform::win::Handle keeper(OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(pid)));
    if (!keeper.Valid()) return false;
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        // Receives a value that counts only in the keeper's handle table, so it is not closed
        // here; the duplicate lasts until that process closes it or ends.
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(which), keeper.Get(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return false;
    }
    return true;
}
