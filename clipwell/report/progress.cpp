/*
 * Turns a transfer's raw numbers into one compact JSON event, and runs the copy loop that feeds
 * such events. The two functions don't call each other: the loop only hands a running byte count
 * to its callback, and the caller decides what to emit.
 */
#include "report/progress.h"

#include <chrono>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/context.h"
#include "json/json.h"

namespace report {

void EmitProgress(Sink* sink, std::string_view name, std::string tool, std::string stage, std::string message,
                  std::int64_t downloaded, std::int64_t total, double percent) {
    if (!sink) return;
    TransferProgress ev;
    ev.Tool = std::move(tool);
    ev.Stage = std::move(stage);
    ev.Message = std::move(message);
    ev.Percent = percent;
    ev.DownloadedBytes = downloaded;
    ev.TotalBytes = total;
    ev.DownloadedText = core::FormatBytes(downloaded);
    ev.TotalText = core::FormatBytes(total);
    sink->Emit(name, json::Write(ev, json::Style::Compact));
}

core::Result<> CopyWithProgress(std::stop_token stop, core::Writer& destination, core::Reader& source,
                                std::int64_t present, std::int64_t total,
                                const std::function<void(std::int64_t count)>& progress) {
    using Clock = std::chrono::steady_clock;
    std::vector<char> buf(std::size_t{128} * 1024);
    std::int64_t count = present;
    // Set one second back so that the first chunk already passes the 250 ms test and is reported
    // at once.
    auto last = Clock::now() - std::chrono::seconds(1);
    for (;;) {
        if (stop.stop_requested()) return core::Fail(core::Cancelled());
        auto n = source.Read(buf.data(), buf.size());
        if (!n) return core::Fail(n.error());
        if (*n == 0) return {};
        if (auto w = destination.Write(buf.data(), *n); !w) return w;
        count += static_cast<std::int64_t>(*n);
        auto now = Clock::now();
        // With a total of -1 the equality can't hold, so the last report may lag behind the final
        // count.
        if (now - last >= std::chrono::milliseconds(250) || count == total) {
            if (progress) progress(count);
            last = now;
        }
    }
}

}  // namespace report
