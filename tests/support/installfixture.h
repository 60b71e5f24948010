#pragma once
// A sandbox for installing and uninstalling: its own profile, Start Menu and
// Program Files folders in the environment, PATH limited to fake "reg.exe"
// and "powershell.exe" when asked, and packages built in memory.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "setup/engine.h"
#include "support/testsupport.h"
#include "vlpackage/builder.h"

namespace installtest {

// The links of the tests of what setup refuses to write through; an error
// when the system (or Wine) cannot make one (installfixture_posix/_win.cpp).
enum class LinkKind { FileSymlink, FolderSymlink, HardLink };
core::Result<> MakeLink(LinkKind kind, const std::string& target, const std::string& link);

struct Report {
    int stage;
    int percent;
    std::string status;
    bool operator==(const Report&) const = default;
};

class InstallEnv : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // PATH = a folder with the fake tools asked for; each logs its arguments
    // (one per line) to <root>/<tool>.log and exits with the code given.
    void UseFakeTools(bool reg, bool powershell, int regExit = 0, int psExit = 0);
    // The logged runs of a fake tool; a run starts at "add", "delete" or "-NoProfile".
    std::vector<std::vector<std::string>> ToolRuns(std::string_view tool) const;

    vlpackage::Manifest SampleManifest() const;
    // A context installing payload (relative path, content) to installDir.
    setup::installContext Context(std::vector<std::pair<std::string, std::string>> payload, vlpackage::Manifest m);
    setup::installContext SampleContext() { return Context(SamplePayload(), SampleManifest()); }
    static std::vector<std::pair<std::string, std::string>> SamplePayload();

    setup::ProgressFunc Recorder() {
        return [this](int s, int p, const std::string& t) { reports.push_back({s, p, t}); };
    }
    std::string Read(std::string_view path) const;

    testsupport::TempDir tmp;
    std::string root;        // tmp's path
    std::string installDir;  // <root>/apps/Velantra/Clipwell
    std::string productName;
    std::vector<Report> reports;

private:
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

}  // namespace installtest
