// setup_interrupted K PACKAGE INSTALLDIR: setup's installation of the package
// file PACKAGE into INSTALLDIR, ended abruptly (exit code 70) inside the write
// of its K-th file, half of that file written, as a crash, a power cut or a
// killed process would end it. Built for the tests only.

#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "platform/fs.h"
#include "setup/engine.h"

int main(int argc, char** argv) {
    const auto args = platform::Arguments(argc, argv);
    if (args.size() != 3) return 2;
    const long dieAt = std::strtol(args[0].c_str(), nullptr, 10);
    auto bytes = platform::ReadFile(args[1]);
    if (!bytes) return 2;
    auto manifest = vlpackage::DecodeManifest(*bytes);
    if (!manifest) return 2;
    setup::installContext ctx;
    ctx.packageBytes = std::move(*bytes);
    ctx.manifest = std::move(*manifest);
    ctx.installDir = args[2];
    setup::EngineSystem sys = setup::DefaultEngineSystem();
    long writes = 0;
    sys.writeFault = [&](std::string_view) -> core::Result<> {
        if (++writes == dieAt) std::_Exit(70);
        return {};
    };
    return setup::Engine(std::move(sys)).performInstall({}, ctx) ? 0 : 1;
}
