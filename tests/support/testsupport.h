#pragma once
// Helpers for tests: temporary folders and the fake tool program.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace testsupport {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(std::string_view name) const;

private:
    std::string path_;
};

// ".exe" on Windows, "" elsewhere.
std::string ExeSuffix();
// Whether a process of this ID still runs (one that ended and was waited for does not).
bool ProcessRunning(long pid);
// The file a tool is in a tool folder: "yt-dlp.exe" on Windows, "yt-dlp" elsewhere.
std::string ToolFile(std::string_view tool);
// The folder of the running test program (every program of the build is there).
std::string BuildBinDir();
// The fake tool program of this build.
std::string FakeToolPath();
// The fake tool's bytes with script carried inside (see fake_tool.cpp): a
// program that behaves so under any name, as a release would.
std::string FakeToolWithScript(std::string_view script);
// Copies the fake tool into dir as fileName (runnable) and writes its script
// beside it (fileName's stem + ".fake"). Gives the copy's full path.
std::string InstallFakeTool(std::string_view dir, std::string_view fileName, std::string_view script);

// Every file and folder below dir, by relative path with "/" between its
// parts: a folder as "<path>/" -> "/", a file as its content, or as show
// makes of it (a size and a digest read better in a failure than megabytes).
using Tree = std::map<std::string, std::string>;
using ShowFile = std::function<std::string(std::string_view)>;
Tree TreeOf(const std::string& dir, const ShowFile& show = {});

}  // namespace testsupport
