#include "config/paths.h"

#include "platform/env.h"
#include "platform/fs.h"

namespace platform {

bool isWritableDir(const std::string& dir) {
    if (dir.empty()) return false;
    if (!MkdirAll(dir, 0755)) return false;
    auto probe = CreateTempFile(dir, ".write-test-");
    if (!probe) return false;
    (void)RemoveFile(*probe);  // a probe that cannot be removed does not change the answer
    return true;
}

std::string defaultDownloadsDir() {
    auto home = HomeDir();
    if (!home) return ".";
    return JoinPath({*home, "Documents", "Velantra Download"});
}

Paths newPathsFor(const std::string& company, const std::string& product, const std::string& executablePath) {
    Paths p;
    p.Company = company;
    p.Product = product;
    p.AppDir = executablePath.empty() ? "." : DirName(executablePath);

    std::string base = Getenv("LOCALAPPDATA");
    if (base.empty()) {
        auto cache = UserCacheDir();
        base = cache ? *cache : ".";
    }
    p.DataDir = JoinPath({base, company, product});
    p.BinDir = isWritableDir(p.AppDir) ? p.AppDir : JoinPath({p.DataDir, "bin"});
    p.LogDir = JoinPath({p.DataDir, "logs"});
    p.ConfigDir = JoinPath({p.DataDir, "config"});
    p.ConfigFile = JoinPath({p.DataDir, "config", "settings.json"});
    p.DownloadsDir = defaultDownloadsDir();
    return p;
}

Paths NewPaths(const std::string& company, const std::string& product) {
    auto exe = ExecutablePath();
    return newPathsFor(company, product, exe ? *exe : std::string());
}

core::Result<> Ensure(const Paths& paths) {
    for (const std::string* dir :
         {&paths.DataDir, &paths.BinDir, &paths.LogDir, &paths.ConfigDir, &paths.DownloadsDir}) {
        if (auto r = MkdirAll(*dir, 0755); !r) return r;
    }
    return {};
}

}  // namespace platform
