#pragma once
// What the engine manager and the update service report while they fetch a
// file: one record for "engine:progress" and "update:progress", and the copy
// loop that reports it.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.h"
#include "core/io.h"
#include "report/sink.h"

namespace report {

// The payload of "engine:progress" and "update:progress".
struct TransferProgress {
    std::string Tool;     // the engine's tool ("yt-dlp", "ffmpeg", "deno"); empty for the update
    std::string Stage;    // engine: "lock", "metadata", "download", "verify", "extract", "complete";
                          // update: "retry", "download", "verify", "extract", "launch"
    std::string Message;
    double Percent = 0;
    std::int64_t DownloadedBytes = 0;
    std::int64_t TotalBytes = 0;  // -1 when the server announced no length
    std::string DownloadedText;
    std::string TotalText;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        // "update:progress" has never had a "tool" field: written only when
        // there is a tool, always read.
        if (!std::is_const_v<S> || !s.Tool.empty()) v("tool", s.Tool);
        v("stage", s.Stage);
        v("message", s.Message);
        v("percent", s.Percent);
        v("downloadedBytes", s.DownloadedBytes);
        v("totalBytes", s.TotalBytes);
        v("downloadedText", s.DownloadedText);
        v("totalText", s.TotalText);
    }
};

// Sends one progress event with the byte counts also as text; nothing
// without a sink.
void EmitProgress(Sink* sink, std::string_view name, std::string tool, std::string stage, std::string message,
                  std::int64_t downloaded, std::int64_t total, double percent);

// Copies source to destination through one 128 KiB buffer until the source
// ends or stop is requested. present: bytes already in place before this
// copy (a resumed download). Calls progress with the running count at most
// every 250 ms and when the announced total is reached.
core::Result<> CopyWithProgress(std::stop_token stop, core::Writer& destination, core::Reader& source,
                                std::int64_t present, std::int64_t total,
                                const std::function<void(std::int64_t count)>& progress);

}  // namespace report
