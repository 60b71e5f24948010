// Builds an installer carrier: the setup stub with the install package
// appended (manifest, licence, uninstaller, payload) and its footer.
//
//   vlpack --stub setup.exe --payload DIR --uninstaller Uninstall.exe
//          --name NAME --version V --publisher P --company C --main-exe FILE
//          --default-dir DIR [--license FILE] [--require-admin]
//          [--no-desktop-shortcut] [--no-start-menu] [--no-run-after-install]
//          --out OUT.exe

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "vlpackage/builder.h"
#include "vlpackage/package.h"

namespace {

// Returns the exit code 1, so that main can report and leave in one statement.
int Fail(const std::string& text) {
    std::fprintf(stderr, "vlpack: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = platform::Arguments(argc, argv);
    const std::set<std::string> valued = {"--stub",     "--payload",     "--uninstaller", "--license",
                                          "--name",     "--version",     "--publisher",   "--company",
                                          "--main-exe", "--default-dir", "--out"};
    const std::set<std::string> flags = {"--require-admin", "--no-desktop-shortcut", "--no-start-menu",
                                         "--no-run-after-install"};
    std::map<std::string, std::string> opt;
    std::set<std::string> set;
    // An option with a value takes the next argument whatever it looks like: "--name --out" sets
    // the name to "--out". A repeated option keeps its last value. An option that lacks its value
    // because it comes last matches neither branch and ends as an error.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (valued.contains(args[i]) && i + 1 < args.size()) {
            opt[args[i]] = args[i + 1];
            ++i;
        } else if (flags.contains(args[i])) {
            set.insert(args[i]);
        } else {
            return Fail("unknown or incomplete option: " + args[i]);
        }
    }
    // The options --version, --publisher, --company and --license may be left out. The check is
    // for presence, so an empty value passes it.
    for (const char* required :
         {"--stub", "--payload", "--uninstaller", "--name", "--main-exe", "--default-dir", "--out"}) {
        if (!opt.contains(required)) return Fail(std::string("missing ") + required);
    }

    auto stub = platform::ReadFile(opt["--stub"]);
    if (!stub) return Fail(stub.error().Text());
    auto uninstaller = platform::ReadFile(opt["--uninstaller"]);
    if (!uninstaller) return Fail(uninstaller.error().Text());
    std::string license;
    if (opt.contains("--license")) {
        auto l = platform::ReadFile(opt["--license"]);
        if (!l) return Fail(l.error().Text());
        license = std::move(*l);
    }
    auto payload = vlpackage::ReadPayloadFolder(opt["--payload"]);
    if (!payload) return Fail(payload.error().Text());

    vlpackage::BuildInput in;
    in.manifest.GeneratedAt = vlpackage::NowRFC3339();
    // Filled by position, so the order here must follow the order of the fields in Product.
    // Looking up an option that was not given yields an empty string.
    in.manifest.Product = {opt["--name"], opt["--version"], opt["--publisher"], opt["--company"], opt["--main-exe"]};
    in.manifest.Install.DefaultDir = opt["--default-dir"];
    in.manifest.Install.RequireAdmin = set.contains("--require-admin");
    // The three "--no-" switches turn off something that is on by default, hence the negation;
    // --require-admin above works the other way round.
    in.manifest.Install.DesktopShortcut = !set.contains("--no-desktop-shortcut");
    in.manifest.Install.StartMenu = !set.contains("--no-start-menu");
    in.manifest.Install.RunAfterInstall = !set.contains("--no-run-after-install");
    in.payload = std::move(*payload);
    in.uninstaller = std::move(*uninstaller);
    in.license = std::move(license);

    // Has to run before the input is moved into BuildPackage. The comparison is exact: with
    // "App.exe" in the payload, "app.exe" or "./App.exe" is refused.
    bool mainFound = false;
    for (const auto& [path, data] : in.payload) mainFound = mainFound || path == opt["--main-exe"];
    if (!mainFound) return Fail("the main program is not in the payload: " + opt["--main-exe"]);

    auto built = vlpackage::BuildPackage(std::move(in));
    if (!built) return Fail(built.error().Text());
    // The stub comes from the file read at the start and the package from the builder. Mode 0755
    // makes the result executable where files carry such permissions.
    if (auto r = platform::WriteFile(opt["--out"], vlpackage::MakeCarrier(*stub, built->zipBytes), 0755); !r)
        return Fail(r.error().Text());
    std::printf("%s: %zu payload files, package %zu bytes\n", opt["--out"].c_str(), built->manifest.Files.size(),
                built->zipBytes.size());
    return 0;
}
