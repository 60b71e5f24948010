#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/env.h"
#include "platform/fs.h"

namespace testsupport {

TempDir::TempDir() {
    auto p = platform::MakeTempDir("clipwell-test-");
    if (!p) {
        ADD_FAILURE() << p.error().Text();
        return;
    }
    // Resolve links (e.g. a temporary folder reached through one) so paths compare exactly.
    auto abs = platform::AbsPath(*p);
    path_ = abs ? *abs : *p;
}

TempDir::~TempDir() {
    // The path is empty when no folder could be made, and then there is nothing to remove.
    if (!path_.empty()) (void)platform::RemoveAll(path_);
}

std::string TempDir::operator/(std::string_view name) const { return platform::JoinPath({path_, name}); }

std::string BuildBinDir() {
    auto self = platform::ExecutablePath();
    if (!self) {
        ADD_FAILURE() << self.error().Text();
        return ".";
    }
    return platform::DirName(*self);
}

std::string ToolFile(std::string_view tool) { return std::string(tool) + ExeSuffix(); }

std::string FakeToolPath() { return platform::JoinPath({BuildBinDir(), "fake_tool" + ExeSuffix()}); }

std::string FakeToolWithScript(std::string_view script) {
    auto bytes = platform::ReadFile(FakeToolPath());
    if (!bytes) {
        ADD_FAILURE() << bytes.error().Text();
        return {};
    }
    char length[16];
    // Ten zero-padded digits give the trailer a fixed size, so the script can be located from the
    // end of the file: 5 bytes of script give 0000000005.
    std::snprintf(length, sizeof length, "%010zu", script.size());
    return *bytes + std::string(script) + length + "#clipwell-fake-script\n";
}

std::string InstallFakeTool(std::string_view dir, std::string_view fileName, std::string_view script) {
    auto bytes = platform::ReadFile(FakeToolPath());
    if (!bytes) {
        ADD_FAILURE() << bytes.error().Text();
        return {};
    }
    std::string target = platform::JoinPath({dir, fileName});
    if (auto r = platform::WriteFile(target, *bytes, 0755); !r) ADD_FAILURE() << r.error().Text();
    std::string stem(fileName);
    // Only the last extension goes: yt-dlp.exe gets yt-dlp.fake, and a name without a dot is kept
    // whole.
    if (auto dot = stem.rfind('.'); dot != std::string::npos) stem.erase(dot);
    if (auto r = platform::WriteFile(platform::JoinPath({dir, stem + ".fake"}), script); !r)
        ADD_FAILURE() << r.error().Text();
    return target;
}

namespace {

void Walk(const std::string& dir, const std::string& prefix, const ShowFile& show, Tree& out) {
    auto names = platform::ListDir(dir);
    // A failed ASSERT leaves only this call of Walk; entries already in out stay, and a calling
    // Walk goes on with its next name.
    ASSERT_TRUE(names) << names.error().Text();
    for (const auto& name : *names) {
        const std::string path = platform::JoinPath({dir, name});
        auto st = platform::Stat(path);
        ASSERT_TRUE(st) << path;
        if (st->isDir) {
            // Recorded before descending, so that an empty folder shows up in the tree too.
            out[prefix + name + "/"] = "/";
            Walk(path, prefix + name + "/", show, out);
        } else {
            auto data = platform::ReadFile(path);
            ASSERT_TRUE(data) << data.error().Text();
            out[prefix + name] = show ? show(*data) : *data;
        }
    }
}

}  // namespace

Tree TreeOf(const std::string& dir, const ShowFile& show) {
    Tree t;
    Walk(dir, "", show, t);
    return t;
}

}  // namespace testsupport
