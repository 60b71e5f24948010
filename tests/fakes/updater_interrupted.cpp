// updater_interrupted K ARGS...: the updater run with ARGS, ended abruptly
// just before its K-th change to a file or folder, as a crash, a power cut or
// a killed process would end it.
// updater_interrupted hold K ARGS...: the same run stopped at its K-th change
// instead: it prints "held" and waits there until it is killed.
// Built for the tests only.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/env.h"
#include "updater/applier.h"

int main(int argc, char** argv) {
    auto args = platform::Arguments(argc, argv);
    const bool hold = !args.empty() && args.front() == "hold";
    if (hold) args.erase(args.begin());
    if (args.empty()) return 2;
    const long stopAt = std::strtol(args.front().c_str(), nullptr, 10);
    args.erase(args.begin());
    long steps = 0;
    updater::Runtime rt;
    rt.fileStep = [&](std::string_view, const std::string&, const std::string&) -> core::Result<> {
        if (++steps != stopAt) return {};
        if (!hold) std::_Exit(70);
        std::fputs("held\n", stdout);
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    };
    return updater::run(args, rt);
}
