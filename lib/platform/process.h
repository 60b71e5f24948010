#pragma once
// The one way the product starts other programs.
//
// Run() starts a program, feeds its output to the given callbacks from two
// reader threads (so a chatty child never blocks on a full pipe), and waits for
// it to end, for the time limit, or for the stop token. A time-out or a cancel
// ends the program together with every process it started itself, and is
// reported as its own outcome, never as an exit code.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace platform {

using OutputCallback = std::function<void(std::string_view chunk)>;

struct ProcessOptions {
    std::string program;                 // full path of the executable
    std::vector<std::string> args;       // arguments after the program name
    std::string workingDir;              // empty: the current folder
    bool hidden = true;                  // Windows: no window, no console (ConfigureHiddenCommand)
    // Output handling. With combinedOutput both streams go through one pipe to
    // onStdout, in the order the child writes them. Without a callback a
    // stream is read and dropped.
    bool combinedOutput = false;
    OutputCallback onStdout;
    OutputCallback onStderr;
    std::optional<std::chrono::milliseconds> timeLimit;
    std::stop_token stop;                // a stop request ends the program
    // POSIX: run in a process group of its own, so a time-out or cancel ends
    // its children too (on Windows a job object does the same).
    bool ownGroup = true;
    // Variables set for the child on top of this process's environment
    // (names matched without regard to case on Windows).
    std::vector<std::pair<std::string, std::string>> env;
};

struct ProcessResult {
    enum class Outcome { Exited, Signaled, TimedOut, Cancelled };
    Outcome outcome = Outcome::Exited;
    std::uint32_t exitCode = 0;  // for Exited
    int signal = 0;              // for Signaled (POSIX only)

    bool Succeeded() const { return outcome == Outcome::Exited && exitCode == 0; }
};

// The absolute folders listed in PATH, in their order (a quoted entry without
// its quotes). Empty and relative entries, which would mean the current
// folder, are left out.
std::vector<std::string> PathFolders();
// The full path of an executable file named name in one of PathFolders, in
// their order. The current folder is never searched.
core::Result<std::string> FindInPath(std::string_view name);

// Starts the program and waits for its end and for the end of its output:
// the time limit and the stop token stay in force until both streams are
// closed, also when a process the program left behind still holds them. After
// a time-out or cancel the reads are abandoned, so a process out of reach of
// the kill (another process group, or outside the job) that holds the output
// never holds up the return. An
// error means it could not be started (or, on Windows, not waited for: it is
// ended then); everything else is described by the result.
core::Result<ProcessResult> RunProcess(const ProcessOptions& options);

// Starts the program and does not wait for it (output is not captured).
core::Result<> StartDetached(const ProcessOptions& options);

// Starts the program with administrator rights through the shell's "runas"
// verb, which asks the user first, and does not wait for it. Only program,
// args, workingDir and hidden count: the shell starts it, not us.
// An error the shell reports has the system's message as its text and is
// tagged kElevationRefused; a declined prompt is Is(operation_canceled), other
// codes keep their portable condition where one exists. Outside Windows there
// is no prompt to ask: the error is tagged kElevationUnsupported.
core::Result<> StartElevated(const ProcessOptions& options);
inline constexpr std::string_view kElevationRefused = "elevation-refused";
inline constexpr std::string_view kElevationUnsupported = "elevation-unsupported";

// "exit status N"; on Windows codes of 65536 and more as "exit status 0x…".
// A POSIX signal gives "signal: N"; a time-out "process timed out", a cancel
// "process cancelled".
std::string ExitStatusText(const ProcessResult& result);

// What a Windows console program (reg.exe and the like) wrote into a pipe,
// which is in the OEM code page, as UTF-8; elsewhere the text as it is.
std::string ConsoleOutputText(std::string_view bytes);
std::string ExitCodeText(std::uint32_t code);

// Quotes one argument by the rules Windows programs use to split a command
// line (CommandLineToArgvW and the C runtime).
std::string QuoteWindowsArg(std::string_view s);
// The arguments quoted and separated by blanks: the parameters of a start
// through the shell.
std::string JoinWindowsArgs(const std::vector<std::string>& args);
// The program name in quotes followed by JoinWindowsArgs: a command line for
// CreateProcessW, and the form uninstall entries take.
std::string BuildWindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace platform
