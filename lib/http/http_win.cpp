// WinHTTP in asynchronous mode. Each wait for a completion also watches the
// caller's stop token and the request's deadline; when either ends first, the
// request handle is closed and the call returns at once. The buffer a pending
// read writes into belongs to state shared with the status callback, freed when
// WinHTTP reports the handle closed, so a late completion never touches freed
// memory.

#include "platform/win32.h"

#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core/context.h"
#include "http/http.h"

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// Unlisted codes use the system's own text; if that is empty, the bare number is shown, as in
// "WinHTTP error 12999".
std::string WinHttpMessage(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server name could not be resolved";
        case ERROR_WINHTTP_CANNOT_CONNECT: return "connection refused";
        case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset or aborted";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "invalid server response";
        case ERROR_WINHTTP_REDIRECT_FAILED: return "redirect failed";
        case ERROR_WINHTTP_OPERATION_CANCELLED: return "operation cancelled";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "unsupported protocol scheme";
        case ERROR_WINHTTP_INVALID_URL: return "invalid URL";
        case ERROR_WINHTTP_SECURE_FAILURE: return "TLS certificate check failed";
        default: {
            std::string m = platform::win::SystemMessage(code);
            return m.empty() ? "WinHTTP error " + std::to_string(code) : m;
        }
    }
}

// Sole owner of one WinHTTP handle. Copying is disabled because two owners would close the same
// handle twice.
class Internet {
public:
    Internet() = default;
    explicit Internet(HINTERNET h) : h_(h) {}
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    ~Internet() { Close(); }
    HINTERNET Get() const { return h_; }
    void Reset(HINTERNET h) {
        Close();
        h_ = h;
    }
    // Clearing the handle makes a second Close do nothing. This matters because Wait closes the
    // request early and the destructor of Transfer closes it again.
    void Close() {
        if (h_ != nullptr) WinHttpCloseHandle(h_);
        h_ = nullptr;
    }

private:
    HINTERNET h_ = nullptr;
};

// What the status callback reports, shared with it until the handle closes.
struct State {
    // Guards the flags, counts and redirect target below, which WinHTTP's threads write and the
    // calling thread reads. The buffer is left to WinHTTP while a read is pending and is looked at
    // only after its completion.
    std::mutex mu;
    std::condition_variable cv;
    bool completed = false;
    DWORD error = 0;
    // Means bytes ready to read after a data query, and bytes actually read after a read.
    DWORD bytes = 0;
    // The size caps a single read at 131072 bytes. It must not change while a read is pending, as
    // WinHTTP holds a pointer into the storage.
    std::vector<char> buf = std::vector<char>(128 * 1024);
    std::wstring redirectedTo;  // the last redirect's target, as WinHTTP reports it
};

// Runs on WinHTTP's threads. The context is a heap-allocated shared_ptr, the callback's own share
// of State, which keeps the buffer alive even after the Transfer has been destroyed.
void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* holder = reinterpret_cast<std::shared_ptr<State>*>(context);
    // The context is null until Start has set it, for example when the handle closes because
    // setting it failed.
    if (holder == nullptr) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        // This is the last notification for a handle, so nothing can use the holder afterwards. If
        // the Transfer is gone too, State is freed here.
        delete holder;
        return;
    }
    State& st = **holder;
    // A redirect is progress, not the end of an operation, so it is noted without waking the
    // waiter. With several hops the latest target replaces the one before.
    if (status == WINHTTP_CALLBACK_STATUS_REDIRECT) {
        if (info != nullptr) {
            std::lock_guard lock(st.mu);
            st.redirectedTo.assign(static_cast<const wchar_t*>(info));
        }
        return;
    }
    DWORD error = 0, bytes = 0;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
        // For this status the byte count is in the length argument; for DATA_AVAILABLE, info
        // points to it.
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: bytes = length; break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: bytes = *static_cast<DWORD*>(info); break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
            // Wait takes 0 to mean success, so a reported failure has to carry some other code.
            if (error == 0) error = ERROR_WINHTTP_INTERNAL_ERROR;
            break;
        // Other notifications complete nothing. Marking them as completed would let Wait return
        // while the operation is still running.
        default: return;
    }
    {
        // The three fields change under one lock, so the waiter cannot see the flag without its
        // matching error and count.
        std::lock_guard lock(st.mu);
        st.completed = true;
        st.error = error;
        st.bytes = bytes;
    }
    st.cv.notify_all();
}

// One GET from connection to last byte: Start is called once, and the same object then serves as
// the body reader. Each asynchronous step follows the order Arm, WinHTTP call, Wait, with only one
// operation pending at a time.
class Transfer final : public core::Reader {
public:
    Transfer(const Request& req, const ClientOptions& opt)
        : url_(req.URL), stop_(req.Stop), opt_(opt), state_(std::make_shared<State>()) {
        // The clock starts here, before connecting, so one deadline covers connection, headers and
        // the whole body. A timeout of zero or less sets no deadline.
        if (opt.Timeout.count() > 0) deadline_ = Clock::now() + opt.Timeout;
    }

    ~Transfer() override {
        // Children are closed before their parents. A read still pending is cancelled by this, and
        // the callback's share keeps its buffer valid until the handle is closed.
        request_.Close();
        connect_.Close();
        session_.Close();
    }

    core::Result<Response> Start(const Request& req) {
        auto wurl = platform::win::Widen(req.URL);
        if (!wurl) return core::Fail(TransportError(url_, wurl.error().Text()));
        URL_COMPONENTS uc{};
        uc.dwStructSize = sizeof uc;
        // With null pointers and lengths of -1, WinHttpCrackUrl returns pointers into wurl instead
        // of copying. The parts are not null-terminated, so they are copied below by length, and
        // wurl has to stay alive until then.
        uc.dwSchemeLength = uc.dwHostNameLength = uc.dwUrlPathLength = uc.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(wurl->c_str(), 0, 0, &uc))
            return core::Fail(TransportError(url_, WinHttpMessage(GetLastError())));
        if (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS)
            return core::Fail(TransportError(url_, "unsupported protocol scheme"));
        std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
        std::wstring path(uc.lpszUrlPath, uc.dwUrlPathLength);
        path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
        if (path.empty()) path = L"/";

        auto ua = platform::win::Widen(opt_.UserAgent);
        session_.Reset(WinHttpOpen(ua ? ua->c_str() : L"", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (session_.Get() == nullptr) return Failed("open");
        if (opt_.Timeout.count() > 0) {
            // WinHTTP takes its limits as int milliseconds, so larger values are cut to
            // 2147483647. Each limit applies to one phase, and the phases could add up to more;
            // the deadline in Wait bounds their sum.
            int t = static_cast<int>(std::min<long long>(opt_.Timeout.count(), 0x7fffffff));
            WinHttpSetTimeouts(session_.Get(), t, t, t, t);
        }
        connect_.Reset(WinHttpConnect(session_.Get(), host.c_str(), uc.nPort, 0));
        if (connect_.Get() == nullptr) return Failed("connect");
        request_.Reset(WinHttpOpenRequest(connect_.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
        if (request_.Get() == nullptr) return Failed("request");
        DWORD redirects = static_cast<DWORD>(opt_.MaxRedirects);
        WinHttpSetOption(request_.Get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
        // The HANDLES flag is needed for the closing notification. Without it OnStatus would not
        // free the holder, and each request would leak its State with the buffer.
        if (WinHttpSetStatusCallback(
                request_.Get(), &OnStatus,
                WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_REDIRECT,
                0) == WINHTTP_INVALID_STATUS_CALLBACK)
            return Failed("callback");
        // The callback gets a share of its own. Once the context is set, it belongs to OnStatus,
        // so later failures simply return: closing the request frees it. Only if setting the
        // context fails must it be deleted here.
        auto* holder = new std::shared_ptr<State>(state_);
        DWORD_PTR ctx = reinterpret_cast<DWORD_PTR>(holder);
        if (!WinHttpSetOption(request_.Get(), WINHTTP_OPTION_CONTEXT_VALUE, &ctx, sizeof ctx)) {
            delete holder;
            return Failed("context");
        }

        std::wstring headers;
        for (const auto& [k, v] : req.Headers) {
            // Builds one line per header, such as "Range: bytes=100-\r\n". Text that cannot be
            // converted fails the request instead of being sent altered or left out.
            auto w = platform::win::Widen(k + ": " + v + "\r\n");
            if (!w) return core::Fail(TransportError(url_, w.error().Text()));
            headers += *w;
        }
        Arm();
        // The length counts wide characters, not bytes.
        if (!WinHttpSendRequest(request_.Get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, ctx))
            return Failed("send");
        if (auto r = Wait(); !r) return core::Fail(r.error());
        Arm();
        if (!WinHttpReceiveResponse(request_.Get(), nullptr)) return Failed("receive");
        if (auto r = Wait(); !r) return core::Fail(r.error());

        Response resp;
        DWORD code = 0, size = sizeof code;
        if (!WinHttpQueryHeaders(request_.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
            return Failed("status");
        resp.StatusCode = static_cast<int>(code);
        resp.Status = StatusLine(resp.StatusCode, Header(WINHTTP_QUERY_STATUS_TEXT).value_or(""));
        // The number counts only if the whole text is one: "12abc" stops after 2 of 5 characters
        // and is ignored, as is a negative value. std::stoll throws on empty or too large input,
        // which also leaves the length unset.
        if (auto len = Header(WINHTTP_QUERY_CONTENT_LENGTH)) {
            try {
                std::size_t used = 0;
                long long n = std::stoll(*len, &used);
                if (used == len->size() && n >= 0) resp.ContentLength = n;
            } catch (...) {
            }
        }
        // WinHTTP hands back the last redirect when it stops following; that is a failure, as with curl.
        if (code >= 300 && code < 400 && code != 304 && Header(WINHTTP_QUERY_LOCATION))
            return core::Fail(
                TransportError(url_, "stopped after " + std::to_string(opt_.MaxRedirects) + " redirects"));
        resp.URL = FinalURL().value_or(url_);
        // Kept because the response moves to the caller, while Read needs the length later to
        // recognise a body cut short.
        announced_ = resp.ContentLength;
        return resp;
    }

    core::Result<std::size_t> Read(char* buf, std::size_t n) override {
        // A request for 0 bytes returns 0 without setting ended_, so it does not end the body.
        if (n == 0 || ended_) return std::size_t{0};
        // Failures are permanent. Wait may have closed the request, so a further call repeats the
        // stored error and does not use the handle.
        if (failed_) return core::Fail(*failed_);
        // Wait for data first: the asynchronous query never blocks this thread,
        // and the read that follows is served from what has arrived.
        Arm();
        if (!WinHttpQueryDataAvailable(request_.Get(), nullptr)) return Fail(Failed("query").error());
        if (auto r = Wait(); !r) return Fail(r.error());
        DWORD avail;
        {
            std::lock_guard lock(state_->mu);
            avail = state_->bytes;
        }
        // Takes the least of the caller's space, the buffer and what has arrived: for n = 1000
        // with 8192 ready it asks for 1000, and the rest waits in WinHTTP for the next call. With
        // nothing available it asks for 1 byte, so that a read still takes place and reports the
        // end as 0.
        DWORD want = static_cast<DWORD>(
            std::min<std::size_t>({n, state_->buf.size(), static_cast<std::size_t>(avail == 0 ? 1 : avail)}));
        // Arming clears the byte count, which is why the available amount was copied out first.
        Arm();
        if (!WinHttpReadData(request_.Get(), state_->buf.data(), want, nullptr)) return Fail(Failed("read").error());
        if (auto r = Wait(); !r) return Fail(r.error());
        DWORD got;
        {
            std::lock_guard lock(state_->mu);
            got = state_->bytes;
            // The copy fits, since no more than want bytes were requested and want is at most n.
            // Reading straight into the caller's buffer would be wrong: after a cancelled wait the
            // caller may free it while WinHTTP still writes.
            std::memcpy(buf, state_->buf.data(), got);
        }
        received_ += got;
        if (got == 0) {
            // WinHTTP ends a body quietly when the server closes early.
            if (announced_ >= 0 && received_ < announced_) return Fail(TruncatedBodyError(url_, received_, announced_));
            ended_ = true;
        }
        return static_cast<std::size_t>(got);
    }

private:
    // Stores the error before returning it, so that later reads give the same answer.
    core::Result<std::size_t> Fail(core::Error e) {
        failed_ = e;
        return core::Fail(std::move(e));
    }

    // The address of the request after the redirects WinHTTP followed: the
    // last redirect's target when it is a whole address, else what WinHTTP
    // says of the request.
    std::optional<std::string> FinalURL() {
        std::wstring redirected;
        {
            std::lock_guard lock(state_->mu);
            redirected = state_->redirectedTo;
        }
        const std::string target = platform::win::NarrowLossy(redirected);
        // A relative target such as "/hello" fails this test, as does the empty string left when
        // no redirect took place; both fall through to asking WinHTTP.
        if (target.starts_with("http://") || target.starts_with("https://")) return target;
        DWORD size = 0;
        // The first call has no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER,
        // giving the needed size in bytes. The second call fetches the text.
        WinHttpQueryOption(request_.Get(), WINHTTP_OPTION_URL, nullptr, &size);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
        std::wstring w(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryOption(request_.Get(), WINHTTP_OPTION_URL, w.data(), &size)) return std::nullopt;
        w.resize(size / sizeof(wchar_t));
        while (!w.empty() && w.back() == L'\0') w.pop_back();
        return platform::win::NarrowLossy(w);
    }

    // Asks for the size first and then for the text. A header that is absent fails with a
    // different error and gives nullopt.
    std::optional<std::string> Header(DWORD what) {
        DWORD size = 0;
        WinHttpQueryHeaders(request_.Get(), what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                            WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
        std::wstring w(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(request_.Get(), what, WINHTTP_HEADER_NAME_BY_INDEX, w.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX))
            return std::nullopt;
        // On success the size is in bytes without the terminator: "13" gives 4 bytes, thus 2
        // characters.
        w.resize(size / sizeof(wchar_t));
        return platform::win::NarrowLossy(w);
    }

    // Timeouts get their own kind of error, whether WinHTTP or the socket layer reports them, so
    // callers can tell them from other transport failures.
    core::Error ErrorFor(DWORD code) const {
        if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return TimeoutError(url_, WinHttpMessage(code));
        return TransportError(url_, WinHttpMessage(code));
    }

    // Must directly follow the failed call, because another API call in between could replace the
    // last error.
    core::Result<Response> Failed(const char*) { return core::Fail(ErrorFor(GetLastError())); }

    // Has to run before the WinHTTP call it belongs to. The completion can arrive on another
    // thread before that call returns, and clearing the flag afterwards would erase it and leave
    // Wait running until the deadline.
    void Arm() {
        std::lock_guard lock(state_->mu);
        state_->completed = false;
        state_->error = 0;
        state_->bytes = 0;
    }

    // Waits for the pending operation, the stop request or the deadline. The
    // operation's end wakes the wait at once; the stop token is looked at
    // every 20 ms rather than waited on (see core::SleepFor for why).
    core::Result<> Wait() {
        constexpr std::chrono::milliseconds kStep{20};
        std::unique_lock lock(state_->mu);
        bool ok = false;
        for (;;) {
            // Tested first, so an operation that has finished wins over a stop or deadline noticed
            // in the same pass.
            if (state_->completed) {
                ok = true;
                break;
            }
            if (stop_.stop_requested()) break;
            const auto now = std::chrono::steady_clock::now();
            auto until = now + kStep;
            if (deadline_) {
                if (now >= *deadline_) break;
                // Shortens the last step: with 5 ms left it waits 5 ms, not 20.
                until = std::min(until, *deadline_);
            }
            // Releases the lock while waiting, so OnStatus can store its result. A spurious wake
            // just runs the checks again.
            state_->cv.wait_until(lock, until);
        }
        if (ok) {
            if (state_->error != 0) return core::Fail(ErrorFor(state_->error));
            return {};
        }
        // Released before closing, because OnStatus takes the same mutex when it reports the
        // cancelled operation.
        lock.unlock();
        // Abandon the operation: closing the request cancels it; the callback
        // still owns the buffer until the handle has closed.
        request_.Close();
        if (stop_.stop_requested()) return core::Fail(core::Cancelled());
        return core::Fail(TimeoutError(url_, std::to_string(opt_.Timeout.count()) + " ms limit"));
    }

    std::string url_;
    std::stop_token stop_;
    ClientOptions opt_;
    std::shared_ptr<State> state_;
    std::optional<Clock::time_point> deadline_;
    Internet session_, connect_, request_;
    // Stays -1 when no usable length was announced, which turns off the truncation check in Read.
    std::int64_t announced_ = -1;
    std::int64_t received_ = 0;
    bool ended_ = false;
    std::optional<core::Error> failed_;
};

// Holds only options. Each Get opens its own session and connection inside a Transfer, so a
// response outlives the client and requests share no handles.
class WinHttpClient final : public Client {
public:
    explicit WinHttpClient(ClientOptions opt) : opt_(std::move(opt)) {}

    core::Result<Response> Get(const Request& request) override {
        if (request.Stop.stop_requested()) return core::Fail(core::Cancelled());
        // WinHTTP checks certificates against the system's store, so the option is refused openly
        // instead of being ignored.
        if (!opt_.CAFile.empty())
            return core::Fail(TransportError(request.URL, "a CA file cannot be used with WinHTTP"));
        auto t = std::make_unique<Transfer>(request, opt_);
        auto resp = t->Start(request);
        if (!resp) return resp;
        // The Transfer becomes the body and keeps its handles open for reading. After a failed
        // Start it is destroyed here, which closes them.
        resp->Body = std::move(t);
        return resp;
    }

private:
    ClientOptions opt_;
};

}  // namespace

std::unique_ptr<Client> NewClient(ClientOptions options) { return std::make_unique<WinHttpClient>(std::move(options)); }

}  // namespace http
