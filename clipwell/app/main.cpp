// Velantra Clipwell. Until the window is hosted, the program prints the folders
// and the tool status it would work with, as JSON.

#include <cstdio>

#include "config/paths.h"
#include "engine/manager.h"
#include "json/json.h"
#include "platform/env.h"

namespace {

struct Report {
    platform::Paths Paths;
    engine::Status Engine;
    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("paths", s.Paths);
        v("engine", s.Engine);
    }
};

}  // namespace

int main() {
    platform::UseBinaryStdio();
    Report r;
    r.Paths = platform::NewPaths("Velantra", "Clipwell");
    auto manager = engine::NewManager(r.Paths);
    r.Engine = manager.Status();
    std::string out = json::Write(r) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
