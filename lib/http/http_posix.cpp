// libcurl behind the pull-style body: curl is driven through a multi handle
// only while the caller reads, and hands each received block straight into the
// caller's buffer where it fits, so a body streams with one copy and bounded
// memory whatever its size. When the caller's buffer is full the transfer is
// paused: one call of curl_multi_perform reads the socket for as long as data
// is waiting (up to a hundred blocks), and without the pause all of it would
// pile up here ahead of the reader.

#include <curl/curl.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "core/context.h"
#include "http/http.h"

namespace http {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class Transfer final : public core::Reader {
public:
    Transfer(const Request& req, const ClientOptions& opt) : url_(req.URL), stop_(req.Stop) {
        easy_ = curl_easy_init();
        multi_ = curl_multi_init();
        errbuf_[0] = '\0';
        curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(opt.MaxRedirects));
        // Addresses may come from outside (a feed): never let them reach files or other schemes.
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
        curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 128L * 1024);
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
        if (!opt.UserAgent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, opt.UserAgent.c_str());
        if (!opt.CAFile.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, opt.CAFile.c_str());
        if (opt.Timeout.count() > 0)
            curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.Timeout.count()));
        timeoutText_ = opt.Timeout.count() > 0 ? std::to_string(opt.Timeout.count()) + " ms limit" : "no limit";
        for (const auto& [k, v] : req.Headers)
            headers_ = curl_slist_append(headers_, std::string(k).append(": ").append(v).c_str());
        if (headers_ != nullptr) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_multi_add_handle(multi_, easy_);
        // A stop request wakes the poll below at once.
        wake_.emplace(stop_, [m = multi_] { curl_multi_wakeup(m); });
    }

    ~Transfer() override {
        wake_.reset();
        curl_multi_remove_handle(multi_, easy_);
        curl_easy_cleanup(easy_);
        curl_multi_cleanup(multi_);
        curl_slist_free_all(headers_);
    }

    // Runs until the final response's headers are in (the first body byte or the end).
    core::Result<Response> Start() {
        if (easy_ == nullptr || multi_ == nullptr) return core::Fail(TransportError(url_, "cannot start the client"));
        while (!bodyStarted_ && !done_) {
            if (auto r = Pump(); !r) return core::Fail(r.error());
        }
        // A failure after the body began (a dropped connection) belongs to the
        // body: the response is given and reading reports it after the data.
        if (done_ && result_ != CURLE_OK && !bodyStarted_ && result_ != CURLE_PARTIAL_FILE)
            return core::Fail(ResultError());
        Response resp;
        long code = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
        curl_off_t len = -1;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        resp.StatusCode = static_cast<int>(code);
        resp.Status = StatusLine(resp.StatusCode, reason_);
        resp.ContentLength = len >= 0 ? static_cast<std::int64_t>(len) : -1;
        const char* effective = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
        resp.URL = effective ? effective : url_;
        announced_ = resp.ContentLength;
        return resp;
    }

    core::Result<std::size_t> Read(char* buf, std::size_t n) override {
        if (n == 0) return std::size_t{0};
        if (offset_ < pending_.size()) return Drain(buf, n);
        target_ = buf;
        targetCap_ = n;
        targetLen_ = 0;
        if (paused_) {
            // Hands over the block curl kept back when it was paused (at once, into buf).
            paused_ = false;
            if (CURLcode rc = curl_easy_pause(easy_, CURLPAUSE_CONT); rc != CURLE_OK) {
                target_ = nullptr;
                return core::Fail(TransportError(url_, curl_easy_strerror(rc)));
            }
        }
        while (targetLen_ == 0 && offset_ >= pending_.size() && !done_) {
            auto r = Pump();
            if (!r) {
                target_ = nullptr;
                return core::Fail(r.error());
            }
        }
        target_ = nullptr;
        if (targetLen_ > 0) {
            received_ += static_cast<std::int64_t>(targetLen_);
            return targetLen_;
        }
        if (offset_ < pending_.size()) return Drain(buf, n);
        if (result_ != CURLE_OK) return core::Fail(ResultError());
        if (announced_ >= 0 && received_ < announced_)
            return core::Fail(TruncatedBodyError(url_, received_, announced_));
        return std::size_t{0};
    }

private:
    core::Result<std::size_t> Drain(char* buf, std::size_t n) {
        std::size_t k = std::min(n, pending_.size() - offset_);
        std::memcpy(buf, pending_.data() + offset_, k);
        offset_ += k;
        if (offset_ == pending_.size()) {
            pending_.clear();
            offset_ = 0;
        }
        received_ += static_cast<std::int64_t>(k);
        return k;
    }

    core::Result<> Pump() {
        if (stop_.stop_requested()) return core::Fail(core::Cancelled());
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi_, &running);
        if (mc != CURLM_OK) return core::Fail(TransportError(url_, curl_multi_strerror(mc)));
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
            if (m->msg == CURLMSG_DONE) {
                done_ = true;
                result_ = m->data.result;
            }
        }
        if (done_ || (bodyStarted_ && target_ == nullptr) || targetLen_ > 0 || offset_ < pending_.size()) return {};
        mc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        if (mc != CURLM_OK) return core::Fail(TransportError(url_, curl_multi_strerror(mc)));
        if (stop_.stop_requested()) return core::Fail(core::Cancelled());
        return {};
    }

    core::Error ResultError() const {
        std::string detail = errbuf_[0] != '\0' ? errbuf_ : curl_easy_strerror(result_);
        if (result_ == CURLE_OPERATION_TIMEDOUT) return TimeoutError(url_, timeoutText_ + ": " + detail);
        if (result_ == CURLE_PARTIAL_FILE)
            return core::Error(core::Sprintf("GET %s: %s", url_, detail),
                               std::make_error_code(std::errc::connection_aborted))
                .Tag("transport");
        return TransportError(url_, detail);
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::size_t n = size * count;
        if (n == 0) return 0;
        t->bodyStarted_ = true;
        if (t->target_ == nullptr || t->targetLen_ == t->targetCap_ || t->offset_ < t->pending_.size()) {
            // No room: curl keeps this block and stops reading until Read resumes it.
            t->paused_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        std::size_t direct = std::min(n, t->targetCap_ - t->targetLen_);
        std::memcpy(t->target_ + t->targetLen_, data, direct);
        t->targetLen_ += direct;
        // What does not fit waits here: never more than one block.
        if (direct < n) t->pending_.append(data + direct, n - direct);
        return n;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
        auto* t = static_cast<Transfer*>(self);
        std::string_view line(data, size * count);
        // Each response of a redirect chain starts with its status line; keep the last one's reason.
        if (line.starts_with("HTTP/")) {
            auto sp = line.find(' ');
            auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
            std::string_view reason = sp2 == std::string_view::npos ? std::string_view{} : line.substr(sp2 + 1);
            while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' '))
                reason.remove_suffix(1);
            t->reason_ = std::string(reason);
        }
        return size * count;
    }

    std::string url_;
    std::stop_token stop_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headers_ = nullptr;
    char errbuf_[CURL_ERROR_SIZE];
    std::string timeoutText_;
    std::optional<std::stop_callback<std::function<void()>>> wake_;

    std::string reason_;
    bool bodyStarted_ = false;
    bool paused_ = false;  // curl holds a block back until the next Read
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
    std::int64_t announced_ = -1;
    std::int64_t received_ = 0;

    char* target_ = nullptr;
    std::size_t targetCap_ = 0;
    std::size_t targetLen_ = 0;
    std::string pending_;
    std::size_t offset_ = 0;
};

class CurlClient final : public Client {
public:
    explicit CurlClient(ClientOptions opt) : opt_(std::move(opt)) { GlobalInit(); }

    core::Result<Response> Get(const Request& request) override {
        if (request.Stop.stop_requested()) return core::Fail(core::Cancelled());
        auto t = std::make_unique<Transfer>(request, opt_);
        auto resp = t->Start();
        if (!resp) return resp;
        resp->Body = std::move(t);
        return resp;
    }

private:
    ClientOptions opt_;
};

}  // namespace

std::unique_ptr<Client> NewClient(ClientOptions options) { return std::make_unique<CurlClient>(std::move(options)); }

}  // namespace http
