// Installing a package against unzip, in one run:
//   build/linux/bin/install_bench
// A realistic package is built once with the package builder: about 100 MiB
// of payload in 160 files (programs that compress to about half, media that
// does not compress, text that compresses well, and many small files). Each
// iteration installs it twice into fresh folders, taking turns going first:
//   ours   setup's start-up on the carrier file (reading the package, its
//          SHA-256 check, the manifest) and the engine's installation (CRC-32
//          of every entry, the files, the install record);
//   unzip  `unzip -o -q` of the same ZIP (CRC-32 of every entry), timed
//          around the process.
// The ratio is unzip's time / ours (target: at least 1 / 1.1 = 0.91). Five
// runs; the median ratio is printed at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "setup/engine.h"
#include "setup/startup.h"
#include "vlpackage/builder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1 << 20;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string WorkDir() {
    static std::string dir = [] {
        auto d = platform::MakeTempDir("clipwell-install-bench-");
        return d ? *d : std::string("/tmp");
    }();
    return dir;
}

struct Random {
    std::uint64_t s;
    std::uint64_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Does not compress (media, archives).
std::string Noise(std::size_t n, std::uint64_t seed) {
    Random r{seed};
    std::string out(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        std::uint64_t v = r.Next();
        std::copy_n(reinterpret_cast<const char*>(&v), 8, out.data() + i);
    }
    return out;
}

// Compresses to about half, like machine code: few distinct bytes, repeats.
std::string ProgramLike(std::size_t n, std::uint64_t seed) {
    Random r{seed};
    std::string out;
    out.reserve(n);
    while (out.size() < n) {
        std::uint64_t v = r.Next();
        if ((v & 3) == 0 && out.size() > 4096) {
            // A run copied from earlier, as code and tables repeat.
            std::size_t from = (v >> 8) % (out.size() - 64), len = 8 + ((v >> 40) & 31);
            for (std::size_t i = 0; i < len && out.size() < n; ++i) out.push_back(out[from + i]);
        } else {
            for (int i = 0; i < 8 && out.size() < n; ++i)
                out.push_back(static_cast<char>(((v >> (8 * i)) & 0x1f) + 0x40));
        }
    }
    return out;
}

// Compresses well (text, JSON, translations).
std::string TextLike(std::size_t n, std::uint64_t seed) {
    static const char* words[] = {"indirme", "video",   "ses",       "klasör",     "ayarlar", "kuyruk",
                                  "oynatma", "listesi", "\"name\":", "\"value\":", "true,",   "false,",
                                  "{",       "}",       "tamam",     "iptal"};
    Random r{seed};
    std::string out;
    out.reserve(n + 16);
    while (out.size() < n) {
        out += words[r.Next() % 16];
        out += (r.Next() % 12 == 0) ? '\n' : ' ';
    }
    out.resize(n);
    return out;
}

struct Fixture {
    std::string carrier;  // setup with the package appended
    std::string zip;      // the package alone
    double payloadMiB = 0;
    double packageMiB = 0;
    std::size_t files = 0;
};

const Fixture& Package() {
    static const Fixture f = [] {
        Fixture out;
        vlpackage::BuildInput in;
        in.manifest.GeneratedAt = "2026-01-01T00:00:00+00:00";
        in.manifest.Product = {"Velantra Clipwell", "1.0.1", "Velantra", "Velantra", "VelantraClipwell.exe"};
        in.manifest.Install.DefaultDir = "$LOCALAPPDATA/Programs/%ProductName%";
        // Nothing outside the folder: the comparison is about the files.
        in.manifest.Install.DesktopShortcut = false;
        in.manifest.Install.StartMenu = false;
        in.manifest.Install.RunAfterInstall = false;
        auto& p = in.payload;
        p.emplace_back("VelantraClipwell.exe", ProgramLike(32 * kMiB, 1));
        p.emplace_back("updater.exe", ProgramLike(6 * kMiB, 2));
        p.emplace_back("media/intro.mp4", Noise(48 * kMiB, 3));
        p.emplace_back("media/sounds.bin", Noise(16 * kMiB, 4));
        p.emplace_back("resources/strings.json", TextLike(12 * kMiB, 5));
        p.emplace_back("resources/help.txt", TextLike(8 * kMiB, 6));
        // Many small files: libraries, icons, locale files.
        for (int i = 0; i < 150; ++i) {
            const std::size_t n = 16 * 1024 + static_cast<std::size_t>(i) * 1024;  // 16..165 KiB
            const std::string name = "lib/part" + std::to_string(i);
            if (i % 3 == 0) p.emplace_back(name + ".dll", ProgramLike(n, 100 + i));
            else if (i % 3 == 1) p.emplace_back(name + ".png", Noise(n, 100 + i));
            else p.emplace_back(name + ".json", TextLike(n, 100 + i));
        }
        std::size_t payload = 0;
        for (const auto& [_, data] : p) payload += data.size();
        out.files = p.size();
        out.payloadMiB = static_cast<double>(payload) / kMiB;
        in.uninstaller = ProgramLike(512 * 1024, 7);
        auto built = vlpackage::BuildPackage(std::move(in));
        if (!built) {
            std::fprintf(stderr, "building the package: %s\n", built.error().Text().c_str());
            std::exit(1);
        }
        out.packageMiB = static_cast<double>(built->zipBytes.size()) / kMiB;
        out.zip = platform::JoinPath({WorkDir(), "package.zip"});
        out.carrier = platform::JoinPath({WorkDir(), "setup.bin"});
        const std::string stub = ProgramLike(2 * kMiB, 8);
        if (!platform::WriteFile(out.zip, built->zipBytes) ||
            !platform::WriteFile(out.carrier, vlpackage::MakeCarrier(stub, built->zipBytes), 0755)) {
            std::fprintf(stderr, "cannot write the package files\n");
            std::exit(1);
        }
        return out;
    }();
    return f;
}

std::vector<double>& Ratios() {
    static std::vector<double> ratios;
    return ratios;
}

void BM_InstallVsUnzip(benchmark::State& state) {
    const Fixture& pkg = Package();
    const std::string oursDir = platform::JoinPath({WorkDir(), "ours"});
    const std::string unzipDir = platform::JoinPath({WorkDir(), "unzip"});
    double oursSec = 0, unzipSec = 0;
    bool unzipFirst = false;
    for (auto _ : state) {
        state.PauseTiming();
        (void)platform::RemoveAll(oursDir);
        (void)platform::RemoveAll(unzipDir);
        state.ResumeTiming();
        auto runOurs = [&] {
            auto t0 = Clock::now();
            auto ctx = setup::startupContext(pkg.carrier, {"--install-dir", oursDir});
            if (!ctx) {
                state.SkipWithError(ctx.error().Text().c_str());
                return;
            }
            auto r = setup::Engine(setup::DefaultEngineSystem()).performInstall(nullptr, std::move(*ctx));
            oursSec += Seconds(t0, Clock::now());
            if (!r) state.SkipWithError(r.error().Text().c_str());
        };
        auto runUnzip = [&] {
            const std::string cmd = "unzip -o -q '" + pkg.zip + "' -d '" + unzipDir + "'";
            auto t0 = Clock::now();
            int rc = std::system(cmd.c_str());
            unzipSec += Seconds(t0, Clock::now());
            if (rc != 0) state.SkipWithError("unzip failed");
        };
        if (unzipFirst) {
            runUnzip();
            runOurs();
        } else {
            runOurs();
            runUnzip();
        }
        unzipFirst = !unzipFirst;
    }
    // The main program must have arrived whole, in both folders.
    auto a = platform::Stat(platform::JoinPath({oursDir, "VelantraClipwell.exe"}));
    auto b = platform::Stat(platform::JoinPath({unzipDir, "payload", "VelantraClipwell.exe"}));
    if (!a || !b || a->size != b->size || a->size != static_cast<std::int64_t>(32 * kMiB))
        state.SkipWithError("the installed files differ");
    const double n = static_cast<double>(state.iterations());
    state.counters["payload_MiB"] = pkg.payloadMiB;
    state.counters["package_MiB"] = pkg.packageMiB;
    state.counters["files"] = static_cast<double>(pkg.files);
    state.counters["ours_ms"] = oursSec / n * 1000;
    state.counters["unzip_ms"] = unzipSec / n * 1000;
    state.counters["ratio"] = unzipSec / oursSec;
    Ratios().push_back(unzipSec / oursSec);
}
BENCHMARK(BM_InstallVsUnzip)
    ->Iterations(3)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!Ratios().empty()) {
        auto& r = Ratios();
        std::sort(r.begin(), r.end());
        const Fixture& pkg = Package();
        std::printf(
            "ratio install of %.0f MiB (%zu files, package %.1f MiB), unzip time / ours: %.2f "
            "(median of %zu runs, range %.2f-%.2f; ours <= 1.1 x unzip means >= 0.91)\n",
            pkg.payloadMiB, pkg.files, pkg.packageMiB, r[r.size() / 2], r.size(), r.front(), r.back());
    }
    (void)platform::RemoveAll(WorkDir());
    return 0;
}
