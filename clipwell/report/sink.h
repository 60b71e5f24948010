#pragma once
// The one road of events from the services to the page: the event's name and
// its payload as the page receives it (compact JSON). The download, engine
// and update services all emit through it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace report {

class Sink {
public:
    virtual ~Sink() = default;
    // Called from the services' threads, possibly several at once.
    virtual void Emit(std::string_view name, std::string payloadJSON) = 0;
};

// Makes a plain function a sink.
class SinkFunc final : public Sink {
public:
    using Func = std::function<void(std::string_view name, std::string payloadJSON)>;
    explicit SinkFunc(Func f) : f_(std::move(f)) {}
    void Emit(std::string_view name, std::string payloadJSON) override {
        if (f_) f_(name, std::move(payloadJSON));
    }

private:
    Func f_;
};

inline std::shared_ptr<Sink> MakeSink(SinkFunc::Func f) { return std::make_shared<SinkFunc>(std::move(f)); }

}  // namespace report
