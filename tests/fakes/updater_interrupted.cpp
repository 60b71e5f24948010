// updater_interrupted K ARGS...: the updater run with ARGS, ended abruptly
// just before its K-th change to a file or folder, as a crash, a power cut or
// a killed process would end it. Built for the tests only.

#include <cstdlib>
#include <string>

#include "platform/env.h"
#include "updater/applier.h"

int main(int argc, char** argv) {
    auto args = platform::Arguments(argc, argv);
    if (args.empty()) return 2;
    const long dieAt = std::strtol(args.front().c_str(), nullptr, 10);
    args.erase(args.begin());
    long steps = 0;
    updater::Runtime rt;
    rt.fileStep = [&](std::string_view, const std::string&, const std::string&) -> core::Result<> {
        if (++steps == dieAt) std::_Exit(70);
        return {};
    };
    return updater::run(args, rt);
}
