// Installing a missing WebView2 runtime: only a file signed by Microsoft is
// run, and the downloaded bootstrapper never stays behind in TEMP.

#include "host/webview2_install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/win32.h"
#include "support/httpserver.h"
#include "support/testsupport.h"

using ::testing::HasSubstr;

namespace {

// Gives each test its own TEMP folder, server and client. The Install step made here records what
// it is given and starts nothing, so tests can run with bodies that are not programs.
struct Install : ::testing::Test {
    testsupport::TempDir temp;
    testsupport::HttpServer server;
    // Passed in through steps, so the tests do not use the five-minute client that
    // DownloadAndInstall would make itself.
    std::unique_ptr<http::Client> client = http::NewClient({.Timeout = std::chrono::seconds(20)});
    std::vector<std::string> ran;      // what Install was given
    std::vector<std::string> ranBody;  // and what it held then
    std::function<void(const webview2::Bootstrapper&)> onInstall;

    // The caller chooses only the check; the rest is wired to the fixture, and a test may still
    // replace a field in the returned copy. The Install step captures this, so the steps must not
    // outlive the fixture.
    webview2::InstallSteps steps(std::function<core::Result<>(const webview2::Bootstrapper&)> verify) {
        webview2::InstallSteps s;
        s.URL = server.URL("/setup.exe");
        s.Client = client.get();
        s.Verify = std::move(verify);
        s.Install = [this](const webview2::Bootstrapper& file) -> core::Result<> {
            if (onInstall) onInstall(file);
            ran.push_back(file.Path);
            // Read during the step, since the folder is gone once DownloadAndInstall returns.
            // Reading works beside the held handle because that handle shares reading; "?" marks a
            // failed read.
            ranBody.push_back(platform::ReadFile(file.Path).value_or("?"));
            return {};
        };
        s.TempBase = temp.Path();
        return s;
    }
    // A listing that fails yields "?", so it cannot pass for an empty folder in the checks.
    std::vector<std::string> leftInTemp() {
        return platform::ListDir(temp.Path()).value_or(std::vector<std::string>{"?"});
    }
};

TEST_F(Install, AnUnsignedBootstrapperIsRefusedAndNotRun) {
    // A real Windows program, but not one Microsoft signed.
    server.Serve("/setup.exe", platform::ReadFile(testsupport::FakeToolPath()).value());
    server.Start();
    auto r = webview2::DownloadAndInstall(steps(webview2::VerifyMicrosoftSignature));
    ASSERT_FALSE(r);
    // Both refusals of VerifyMicrosoftSignature contain this stem, so the test does not depend on
    // which of them applies.
    EXPECT_THAT(r.error().Text(), HasSubstr("imza"));
    EXPECT_TRUE(ran.empty()) << "an unverified file was run";
    EXPECT_TRUE(leftInTemp().empty()) << "left in TEMP: " << leftInTemp().front();
}

// The body is plain text that could not start, which is enough because the check accepts
// everything and the fixture's Install step only records.
TEST_F(Install, AVerifiedBootstrapperRunsFromTempAndIsRemovedAfterwards) {
    server.Serve("/setup.exe", "MZ the bootstrapper");
    server.Start();
    std::vector<std::string> verified;
    auto r = webview2::DownloadAndInstall(steps([&](const webview2::Bootstrapper& file) -> core::Result<> {
        verified.push_back(file.Path);
        return {};
    }));
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(ran.size(), 1u);
    // Comparing the whole lists also shows that the check was called once, as the step was.
    EXPECT_EQ(verified, ran) << "the file run is the file verified";
    EXPECT_EQ(ranBody[0], "MZ the bootstrapper");
    EXPECT_TRUE(ran[0].starts_with(temp.Path())) << ran[0];
    // The file was inside the folder when it ran, so an empty listing shows that the clean-up took
    // both away.
    EXPECT_TRUE(leftInTemp().empty()) << "left in TEMP: " << leftInTemp().front();
}

// From the check until the bootstrapper has started nobody can change the
// file: not write it, replace it, rename it or delete it. The check reads it
// through the handle that keeps it so, and the system still starts it.
TEST_F(Install, TheFileCheckedCannotBeChangedBeforeItRuns) {
    // The served program has to start for real here. It writes its arguments to args.txt, which
    // lies outside the private folder and so survives the clean-up.
    const std::string served = testsupport::FakeToolWithScript("args " + (temp / "args.txt") + "\nexit 0\n");
    server.Serve("/setup.exe", served);
    server.Start();
    const std::string planted = temp / "planted.exe";
    ASSERT_TRUE(platform::WriteFile(planted, "MZ planted"));
    std::vector<std::string> gotThrough;
    // Tries the four ways of changing the file and notes each one that succeeds with the moment it
    // happened, so a failure reads like "check: renamed".
    auto tamper = [&](const webview2::Bootstrapper& b, const std::string& when) {
        const std::wstring file = platform::win::WidenLossy(b.Path);
        // Asks for write access while sharing everything itself, so a refusal comes from the
        // sharing of the handle already open and not from this request.
        platform::win::Handle w(CreateFileW(file.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
        if (w.Valid()) gotThrough.push_back(when + ": written");
        if (MoveFileExW(platform::win::WidenLossy(planted).c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING))
            gotThrough.push_back(when + ": replaced");
        if (MoveFileW(file.c_str(), (file + L".old").c_str())) gotThrough.push_back(when + ": renamed");
        if (DeleteFileW(file.c_str())) gotThrough.push_back(when + ": deleted");
    };
    std::string readThroughHandle;
    auto s = steps([&](const webview2::Bootstrapper& b) -> core::Result<> {
        // One byte more than was served, so a longer file would show up as a different length.
        std::string buf(served.size() + 1, '\0');
        DWORD n = 0;
        // The read position belongs to the handle and the check may not assume where it stands, so
        // it starts from the beginning.
        EXPECT_TRUE(SetFilePointerEx(static_cast<HANDLE>(b.Handle), LARGE_INTEGER{}, nullptr, FILE_BEGIN));
        EXPECT_TRUE(ReadFile(static_cast<HANDLE>(b.Handle), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr));
        readThroughHandle = buf.substr(0, n);
        tamper(b, "check");
        return {};
    });
    // Replaces the recording step, so ran stays empty in this test; args.txt is the evidence that
    // the program started.
    s.Install = [&](const webview2::Bootstrapper& b) {
        tamper(b, "start");
        return webview2::RunBootstrapper(b.Path);  // with the handle still open
    };
    auto r = webview2::DownloadAndInstall(s);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(readThroughHandle == served) << "read through the handle: " << readThroughHandle.size() << " bytes";
    EXPECT_EQ(gotThrough, std::vector<std::string>{});
    // One argument per line, without the program's own path.
    EXPECT_EQ(platform::ReadFile(temp / "args.txt").value_or(""), "/silent\n/install\n");
    // A replacement that had succeeded would have moved this file away, so finding it unchanged
    // confirms the empty list above.
    EXPECT_EQ(platform::ReadFile(planted).value_or("?"), "MZ planted");
    // Removed first so that the listing below can be exact: planted.exe is the test's own, and
    // anything else would be a leftover.
    ASSERT_TRUE(platform::RemoveFile(temp / "args.txt"));
    EXPECT_EQ(leftInTemp(), std::vector<std::string>{"planted.exe"});
}

// Covers two failures before the check is reached: a server that answers with an error status, and
// one that does not answer.
TEST_F(Install, FailuresLeaveNothingBehind) {
    server.ServeStatus("/setup.exe", 404, "Not Found");
    server.Start();
    auto notFound =
        webview2::DownloadAndInstall(steps([](const webview2::Bootstrapper&) -> core::Result<> { return {}; }));
    ASSERT_FALSE(notFound);
    EXPECT_THAT(notFound.error().Text(), HasSubstr("404"));
    // The check in this call accepts everything, so only the failed download can have kept Install
    // from running.
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(leftInTemp().empty());

    // A failing bootstrapper is an error too, and its file goes as well.
    auto s = steps([](const webview2::Bootstrapper&) -> core::Result<> { return {}; });
    s.URL = server.URL("/setup.exe");
    // With the server stopped, Get itself returns the error and there is no status to look at. The
    // private folder already exists by then, so it still has to be removed.
    server.Stop();
    auto unreachable = webview2::DownloadAndInstall(s);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(leftInTemp().empty());
}

// Calls RunBootstrapper directly, with no download or signature check around it.
TEST_F(Install, TheBootstrapperRunsPerUserSilentlyAndItsExitCodeCounts) {
    // The fake tool records its arguments and exits as told.
    std::string exe =
        testsupport::InstallFakeTool(temp.Path(), "setup.exe", "args " + (temp / "args.txt") + "\nexit 0\n");
    ASSERT_TRUE(webview2::RunBootstrapper(exe));
    EXPECT_EQ(platform::ReadFile(temp / "args.txt").value_or(""), "/silent\n/install\n");
    std::string failing = testsupport::InstallFakeTool(temp.Path(), "fail.exe", "exit 3\n");
    auto r = webview2::RunBootstrapper(failing);
    ASSERT_FALSE(r);
    // The code is printed as eight hexadecimal digits, so exit 3 appears in this form.
    EXPECT_THAT(r.error().Text(), HasSubstr("0x00000003"));
}

}  // namespace
