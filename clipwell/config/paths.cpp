/*
 * Works out the program's folders as strings from the environment and the executable's path, and
 * creates them only in a separate step. NewPaths looks up the running executable and hands it to
 * newPathsFor, which fills in the rest, so a test can name a program that does not exist. Ensure
 * then takes the finished Paths and makes the folders.
 */
#include "config/paths.h"

#include "config/paths_internal.h"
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

Paths newPathsFor(const std::string& company, const std::string& product, const std::string& executablePath,
                  bool packageManaged) {
    Paths p;
    p.Company = company;
    p.Product = product;
    p.AppDir = executablePath.empty() ? "." : DirName(executablePath);

    // Tests, and Windows, set LOCALAPPDATA: then everything stays in one folder.
    detail::UserFolders base{.data = Getenv("LOCALAPPDATA")};
    // With LOCALAPPDATA set, base.config and base.cache stay empty, which puts the logs and
    // settings under DataDir below.
    if (base.data.empty()) base = detail::userFolders();
    p.DataDir = JoinPath({base.data, company, product});
    // The flag has to be tested first: isWritableDir creates the folder and a probe file in it,
    // which must not happen for a package-managed program.
    p.BinDir = !packageManaged && isWritableDir(p.AppDir) ? p.AppDir : JoinPath({p.DataDir, "bin"});
    p.LogDir = base.cache.empty() ? JoinPath({p.DataDir, "logs"}) : JoinPath({base.cache, company, product, "logs"});
    p.ConfigDir = base.config.empty() ? JoinPath({p.DataDir, "config"}) : JoinPath({base.config, company, product});
    p.ConfigFile = JoinPath({p.ConfigDir, "settings.json"});
    p.DownloadsDir = defaultDownloadsDir();
    return p;
}

Paths NewPaths(const std::string& company, const std::string& product, bool packageManaged) {
    auto exe = ExecutablePath();
    return newPathsFor(company, product, exe ? *exe : std::string(), packageManaged);
}

core::Result<> Ensure(const Paths& paths) {
    for (const std::string* dir :
         {&paths.DataDir, &paths.BinDir, &paths.LogDir, &paths.ConfigDir, &paths.DownloadsDir}) {
        if (auto r = MkdirAll(*dir, 0755); !r) return r;
    }
    return {};
}

}  // namespace platform
