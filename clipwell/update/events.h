#pragma once
// What the update service reports while it prepares an installation.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace update {

// The payload of "update:progress".
struct ProgressEvent {
    std::string Stage;  // "retry", "download", "verify", "extract" or "launch"
    std::string Message;
    double Percent = 0;
    std::int64_t DownloadedBytes = 0;
    std::int64_t TotalBytes = 0;  // -1 when the server announced no length
    std::string DownloadedText;
    std::string TotalText;

    template <class S, class V>
    static void Fields(S& s, V&& v) {
        v("stage", s.Stage);
        v("message", s.Message);
        v("percent", s.Percent);
        v("downloadedBytes", s.DownloadedBytes);
        v("totalBytes", s.TotalBytes);
        v("downloadedText", s.DownloadedText);
        v("totalText", s.TotalText);
    }
};

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void Emit(const std::string& name, const ProgressEvent& event) = 0;
};

// Makes a plain function a sink.
class EventSinkFunc final : public EventSink {
public:
    using Func = std::function<void(const std::string&, const ProgressEvent&)>;
    explicit EventSinkFunc(Func f) : f_(std::move(f)) {}
    void Emit(const std::string& name, const ProgressEvent& event) override {
        if (f_) f_(name, event);
    }

private:
    Func f_;
};

// "-" for 0 or less, "%d B" below 1024, else one decimal and KB, MB, GB or TB;
// the unit is chosen before rounding (1048575 gives "1024.0 KB").
std::string formatBytes(std::int64_t n);

}  // namespace update
