// Test helper: owns a data folder's endpoint from another process.
// Usage: instance_holder DATADIR READYFILE RELEASEFILE OUTFILE
// Owns the folder, writes READYFILE, writes each hand-off's arguments (one a
// line) to OUTFILE, and ends once RELEASEFILE exists (or after a minute, so a
// failed test never leaves it running).

#include <chrono>
#include <thread>

#include "host/instance.h"
#include "platform/env.h"
#include "platform/fs.h"

int main(int argc, char** argv) {
    auto args = platform::Arguments(argc, argv);
    if (args.size() != 4) return 2;
    auto claim = host::ClaimInstance(args[0], {}, /*handOff=*/false);
    if (!claim || !claim->owner) return 3;
    const std::string out = args[3];
    claim->owner->Serve([out](const std::vector<std::string>& handed) {
        std::string text;
        for (const auto& a : handed) text += a + "\n";
        (void)platform::WriteFile(out, text);  // the test reads it, or fails
        return std::string();
    });
    if (!platform::WriteFile(args[1], "")) return 4;
    for (int i = 0; i < 3000 && !platform::Stat(args[2]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    claim->owner->Stop();
    return 0;
}
