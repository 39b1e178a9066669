// HTTP exchanges on WinINet: one session, connection and request per
// exchange, all closed by the destructor.
//
// The calls that wait for the network (the send, and every read of the body)
// run on a thread of the exchange's own, while the caller's thread waits for
// "done, cancelled or past a bound". Closing the handles is how Windows ends
// a blocking WinINet call, but wine's WinINet goes on blocking, so neither a
// stop nor a deadline may depend on it: the caller leaves a call that is
// still blocked behind, and the thread ends by itself once that call returns
// (it holds the module and the shared state until then).
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "platform/http.h"
#include "platform/read_window.h"

namespace plat {

const int kHttpErrCannotConnect = ERROR_INTERNET_CANNOT_CONNECT;
const int kHttpErrTimedOut = ERROR_INTERNET_TIMEOUT;

namespace {

// 0x84000000, plus: redirects are the service client's to follow (WinINet
// would take the key header along to any other host).
const DWORD kFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_DONT_CACHE | INTERNET_FLAG_NO_AUTO_REDIRECT;
const DWORD kConnectTimeoutMs = 60000;
// How long past its bound a call left behind may still block: the system's
// own time-out then ends it, so a stalled server does not keep a thread.
const DWORD kLingerMs = 10000;

// The system's text for a WinINet or system error code.
std::string ErrorText(DWORD code) {
    char buf[1024];
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        GetModuleHandleA("wininet.dll"), code, 0, buf, sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    return std::string(buf, n);
}

// The cause behind a WinINet code. Wine answers an unknown authority with
// 12057 (the revocation check it could not make for it) and leaves the
// request's security flags empty: that code's text names both causes.
TlsFault TlsFaultOf(DWORD code) {
    switch (code) {
        case ERROR_INTERNET_INVALID_CA:
            return TlsFault::kUnknownAuthority;
        case ERROR_INTERNET_SEC_CERT_CN_INVALID:
            return TlsFault::kNameMismatch;
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
            return TlsFault::kOutOfDate;
        case ERROR_INTERNET_SEC_CERT_REVOKED:
            return TlsFault::kRevoked;
        case ERROR_INTERNET_SEC_CERT_ERRORS:
        case ERROR_INTERNET_SEC_CERT_NO_REV:
        case ERROR_INTERNET_SEC_CERT_REV_FAILED:
        case ERROR_INTERNET_SEC_INVALID_CERT:
            return TlsFault::kUnverifiable;
        case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
            return TlsFault::kNoCommonTls;
        default:
            return TlsFault::kNone;
    }
}

[[noreturn]] void ThrowCode(DWORD code) {
    throw HttpError(static_cast<int>(code), ErrorText(code), TlsFaultOf(code));
}

[[noreturn]] void ThrowLastError() {
    ThrowCode(GetLastError());  // before anything else can change it
}

uint64_t Micros() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>(now.QuadPart / frequency * 1000000 +
                                 now.QuadPart % frequency * 1000000 / frequency);
}

// What the caller and the exchange's thread share. Counted: the one that
// lets go last frees it, so a call left blocked behind writes into memory
// that is still there.
//
// The thread sends the request when the caller asks, and once the caller
// reads it reads the body ahead into a ring of blocks: the caller takes
// blocks while the next ones arrive, and neither waits for the other's turn.
struct Io {
    static const int kSlots = 4;
    struct Slot {
        bool ok = false;
        DWORD error = 0;
        DWORD got = 0;  // 0: the end of the body
        char data[ReadWindow::kMax];
    };

    std::atomic<long> refs{1};
    HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);    // send, read, or quit
    HANDLE sent = CreateEventA(nullptr, FALSE, FALSE, nullptr);    // the send is done
    HANDLE filled = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // a block is filled
    HANDLE freed = CreateEventA(nullptr, FALSE, FALSE, nullptr);   // a block was taken, or quit
    HANDLE cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);   // Cancel was called
    HMODULE module = nullptr;                                      // held by the thread while it runs
    std::atomic<bool> quit{false};

    // Atomic: Cancel may close them from another thread.
    std::atomic<HINTERNET> session{nullptr};
    std::atomic<HINTERNET> connection{nullptr};
    std::atomic<HINTERNET> request{nullptr};
    HttpRequest req;
    ReadMode mode = ReadMode::kPaced;

    // The send's result, set before `sent`.
    std::atomic<bool> sendDone{false};
    bool sendOk = false;
    DWORD sendError = 0;
    // The ring: blocks filled and taken so far (slot n % kSlots); a block is
    // the thread's until filled, the caller's until taken.
    std::atomic<bool> reading{false};
    std::atomic<uint32_t> filledCount{0}, takenCount{0};
    Slot slots[kSlots];
    ReadPace pace;
    ReadWindow window;

    ~Io() {
        CloseAll();
        for (HANDLE h : {wake, sent, filled, freed, cancel})
            if (h) CloseHandle(h);
    }
    bool Ready() const { return wake && sent && filled && freed && cancel; }
    void AddRef() { refs.fetch_add(1); }
    void Release() {
        if (refs.fetch_sub(1) == 1) delete this;
    }

    void CloseAll() {
        if (HINTERNET h = request.exchange(nullptr)) InternetCloseHandle(h);
        if (HINTERNET h = connection.exchange(nullptr)) InternetCloseHandle(h);
        if (HINTERNET h = session.exchange(nullptr)) InternetCloseHandle(h);
    }

    bool OpenRequest() {
        // Certificate errors are never ignored: no INTERNET_FLAG_IGNORE_CERT_* here.
        DWORD flags = kFlags | (req.secure ? INTERNET_FLAG_SECURE : 0);  // 0x84800000 for https
        HINTERNET r = HttpOpenRequestA(connection.load(), req.verb.c_str(), req.object.c_str(), "HTTP/1.0",
                                       nullptr, nullptr, flags, 0);
        if (!r) return false;
        // The bounds of the exchange are kept by the caller's wait; these
        // only end a call left behind (set on the request handle: that is
        // where both WinINet and wine apply them).
        DWORD bound = req.timeoutMs ? req.timeoutMs : req.lowSpeedMs;
        if (bound) {
            DWORD timeout = bound + kLingerMs;
            InternetSetOptionA(r, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
            InternetSetOptionA(r, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
        }
        request.store(r);
        return true;
    }

    // Adds or passes the header lines and sends; false with the last error set.
    bool SendRequest() {
        const char* headers = nullptr;
        DWORD headersLen = 0;
        HINTERNET r = request.load();
        if (req.headersIfNew) {
            if (!req.headers.empty() &&
                !HttpAddRequestHeadersA(r, req.headers.c_str(), static_cast<DWORD>(-1),
                                        HTTP_ADDREQ_FLAG_ADD_IF_NEW))
                return false;
        } else if (!req.headers.empty()) {
            headers = req.headers.c_str();
            headersLen = static_cast<DWORD>(req.headers.size());
        }
        void* body = req.body.empty() ? nullptr : const_cast<char*>(req.body.data());
        return HttpSendRequestA(r, headers, headersLen, body, static_cast<DWORD>(req.body.size())) != FALSE;
    }

    // The send, on the exchange's thread.
    void Send() {
        sendOk = SendRequest();
        if (sendOk) return;
        sendError = GetLastError();
        // WinINet reuses a kept-alive connection of an earlier session to
        // the same server; when the server closed it just then, the send
        // fails without the request having reached anyone. A GET is safe
        // to send once more, on a fresh request.
        bool staleConnection =
            sendError == ERROR_INTERNET_CONNECTION_ABORTED || sendError == ERROR_INTERNET_CONNECTION_RESET;
        if (!staleConnection || req.verb != "GET" || quit.load()) return;
        if (HINTERNET stale = request.exchange(nullptr)) InternetCloseHandle(stale);
        sendOk = OpenRequest() && SendRequest();
        if (!sendOk) sendError = GetLastError();
    }

    // One read into a block by the strategy of `mode`, on the exchange's thread.
    void ReadInto(Slot& slot) {
        slot.got = 0;
        slot.error = 0;
        HINTERNET r = request.load();
        const uint64_t t0 = Micros();
        if (mode == ReadMode::kPaced || mode == ReadMode::kBlock) {
            const DWORD want = mode == ReadMode::kBlock ? ReadWindow::kMax : pace.Size();
            slot.ok = InternetReadFile(r, slot.data, want, &slot.got) != FALSE;
            if (slot.ok) pace.After(want, slot.got, Micros() - t0);
        } else if (mode == ReadMode::kAdaptive && window.Blind() != 0) {
            const DWORD blind = window.Blind();
            slot.ok = InternetReadFile(r, slot.data, blind, &slot.got) != FALSE;
            if (slot.ok) window.AfterBlind(blind, slot.got, Micros() - t0);
        } else {
            // Ask what has arrived (this waits for the first byte of it) and
            // read only that.
            DWORD avail = 0;
            slot.ok = InternetQueryDataAvailable(r, &avail, 0, 0) != FALSE;
            if (slot.ok) {
                if (mode == ReadMode::kAdaptive) window.AfterQueried(avail, Micros() - t0);
                DWORD n = avail == 0 ? 1 : std::min<DWORD>(avail, sizeof slot.data);
                slot.ok = InternetReadFile(r, slot.data, n, &slot.got) != FALSE;
            }
        }
        if (!slot.ok) slot.error = GetLastError();
    }

    // Reads the body ahead until its end, a failure or quit.
    void ReadAhead() {
        for (;;) {
            while (filledCount.load() - takenCount.load() == static_cast<uint32_t>(kSlots)) {
                if (quit.load()) return;
                WaitForSingleObject(freed, INFINITE);
            }
            if (quit.load()) return;
            Slot& slot = slots[filledCount.load() % kSlots];
            ReadInto(slot);
            filledCount.fetch_add(1);
            SetEvent(filled);
            if (!slot.ok || slot.got == 0) return;
        }
    }

    static DWORD WINAPI Thread(void* arg) {
        Io* io = static_cast<Io*>(arg);
        HMODULE module = io->module;
        while (WaitForSingleObject(io->wake, INFINITE) == WAIT_OBJECT_0 && !io->quit.load()) {
            if (!io->sendDone.load()) {
                io->Send();
                io->sendDone.store(true);
                SetEvent(io->sent);
            } else if (io->reading.load()) {
                io->ReadAhead();
            }
        }
        io->CloseAll();
        io->Release();
        if (module) FreeLibraryAndExitThread(module, 0);
        return 0;
    }
};

class WinInetTransfer : public HttpTransfer {
  public:
    WinInetTransfer() : m_io(new Io) {}
    ~WinInetTransfer() override {
        Leave();
        m_io->Release();
    }

    void Cancel() override {
        m_cancelled.store(true);
        SetEvent(m_io->cancel);
        // Ends a blocking call on Windows (not under wine: the wait does).
        m_io->CloseAll();
    }

    bool Open(const HttpRequest& r) override {
        m_start = GetTickCount64();
        Io& io = *m_io;
        io.req = r;
        io.mode = ReadModeFromName(GetEnvVar("LUMORA_WININET_READ").c_str());
        io.pace = ReadPace(ReadPace::LeastFor(r.lowSpeedBytesPerSec, r.lowSpeedMs));
        HINTERNET session = InternetOpenA(r.agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        if (!session) ThrowLastError();
        io.session.store(session);
        DWORD timeout = r.timeoutMs && r.timeoutMs < kConnectTimeoutMs ? r.timeoutMs : kConnectTimeoutMs;
        InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
        HINTERNET connection = InternetConnectA(session, r.server.c_str(), r.port, nullptr, nullptr,
                                                INTERNET_SERVICE_HTTP, 0, 0);
        if (!connection) ThrowLastError();
        io.connection.store(connection);
        bool opened = io.OpenRequest();
        // A cancel while the handles were being made may have missed some.
        ThrowIfCancelled();
        return opened;
    }

    bool Send() override {
        ThrowIfCancelled();
        Start();
        SetEvent(m_io->wake);
        Await(m_io->sent, [this] { return m_io->sendDone.load(); });
        if (!m_io->sendOk) ThrowCode(m_io->sendError);
        // The announced length, to tell a body cut short from a finished one.
        char text[32];
        DWORD size = sizeof text, index = 0;
        if (HttpQueryInfoA(m_io->request.load(), HTTP_QUERY_CONTENT_LENGTH, text, &size, &index))
            m_announced = _strtoi64(text, nullptr, 10);
        return true;
    }

    int Status() override {
        ThrowIfEnded();
        DWORD status = 0, size = sizeof status, index = 0;
        if (!HttpQueryInfoA(m_io->request.load(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                            &size, &index))
            ThrowLastError();
        // A status line without a number reads as 0 here: that is no status,
        // and must not pass for one.
        if (status < 100 || status > 999) ThrowCode(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        return static_cast<int>(status);
    }

    std::string Location() override {
        char text[4096];
        DWORD size = sizeof text, index = 0;
        if (!HttpQueryInfoA(m_io->request.load(), HTTP_QUERY_LOCATION, text, &size, &index))
            return std::string();
        return std::string(text, size);
    }

    std::string Header(const char* name) override {
        char text[4096];
        size_t n = std::strlen(name);
        if (n >= sizeof text) return std::string();
        std::memcpy(text, name, n + 1);  // the name goes in, the value comes out
        DWORD size = sizeof text, index = 0;
        if (!HttpQueryInfoA(m_io->request.load(), HTTP_QUERY_CUSTOM, text, &size, &index))
            return std::string();
        return std::string(text, size);
    }

    size_t Read(void* buffer, size_t size) override {
        // The stack is asked for large blocks, the caller gets its pieces from
        // them: each call into the stack costs far more than a copy.
        if (m_pos == m_filled) {
            if (m_atEnd) return 0;
            Io& io = *m_io;
            if (m_slot) {  // the block is used up: the thread may fill it again
                m_slot = nullptr;
                io.takenCount.fetch_add(1);
                SetEvent(io.freed);
            }
            if (!io.reading.load()) {
                ThrowIfEnded();
                io.reading.store(true);
                SetEvent(io.wake);
            }
            Await(io.filled, [&io] { return io.filledCount.load() != io.takenCount.load(); });
            Io::Slot& slot = io.slots[io.takenCount.load() % Io::kSlots];
            if (!slot.ok) ThrowCode(slot.error);
            m_received += slot.got;
            m_windowBytes += slot.got;
            CheckLowSpeed();
            if (slot.got == 0) {
                m_atEnd = true;
                if (m_announced >= 0 && m_received < m_announced) ThrowCode(ERROR_INTERNET_CONNECTION_RESET);
                return 0;
            }
            m_slot = &slot;
            m_pos = 0;
            m_filled = slot.got;
        }
        size_t n = std::min(size, static_cast<size_t>(m_filled - m_pos));
        std::memcpy(buffer, m_slot->data + m_pos, n);
        m_pos += static_cast<DWORD>(n);
        return n;
    }

  private:
    // The exchange's thread, made at the first call that waits for the
    // network.
    void Start() {
        if (m_started) return;
        Io& io = *m_io;
        if (!io.Ready()) ThrowLastError();
        // The thread holds the module: a call left blocked behind may return
        // after the host unloaded it.
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&kFlags),
                           &io.module);
        io.AddRef();
        HANDLE thread =
            CreateThread(nullptr, 64 * 1024, &Io::Thread, &io, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!thread) {
            DWORD code = GetLastError();
            io.Release();
            if (io.module) FreeLibrary(io.module);
            io.module = nullptr;
            ThrowCode(code);
        }
        CloseHandle(thread);
        m_started = true;
    }

    // Waits until ready() holds (`event` is set whenever it may have come
    // to hold), the exchange is cancelled, or a bound passes: the deadline of
    // the whole exchange, or the low-speed limit (counted over the time spent
    // waiting here, so the caller's own work between reads does not count).
    template <class Ready>
    void Await(HANDLE event, Ready ready) {
        const HttpRequest& r = m_io->req;
        const bool lowSpeed = r.lowSpeedBytesPerSec && r.lowSpeedMs;
        HANDLE events[2] = {m_io->cancel, event};  // a cancel wins over a result
        for (;;) {
            ThrowIfEnded();
            // Past the deadline even when each read finishes quickly: an
            // answer without end is ended by it too.
            const ULONGLONG now = GetTickCount64();
            if (r.timeoutMs && now >= m_start + r.timeoutMs) Leave(ERROR_INTERNET_TIMEOUT);
            if (ready()) return;
            DWORD budget = INFINITE;
            if (r.timeoutMs) budget = static_cast<DWORD>(m_start + r.timeoutMs - now);
            if (lowSpeed)
                budget = std::min<DWORD>(budget, r.lowSpeedMs > m_waited ? r.lowSpeedMs - m_waited : 0);
            const DWORD w = WaitForMultipleObjects(2, events, FALSE, budget);
            m_waited += static_cast<DWORD>(GetTickCount64() - now);
            if (w == WAIT_OBJECT_0) Leave(ERROR_INTERNET_OPERATION_CANCELLED);
            if (w != WAIT_OBJECT_0 + 1 && w != WAIT_TIMEOUT) Leave(GetLastError());
            if (lowSpeed) CheckLowSpeed();
        }
    }

    // Once a whole low-speed span was waited: too little arrived in it ends
    // the exchange, enough starts the next span.
    void CheckLowSpeed() {
        const HttpRequest& r = m_io->req;
        if (!r.lowSpeedBytesPerSec || !r.lowSpeedMs || m_waited < r.lowSpeedMs) return;
        if (m_windowBytes * 1000 < static_cast<uint64_t>(r.lowSpeedBytesPerSec) * m_waited)
            Leave(ERROR_INTERNET_TIMEOUT);
        m_waited = 0;
        m_windowBytes = 0;
    }

    // Ends the exchange for good: the thread quits after its call (on
    // Windows the closed handles end that call at once). With a code,
    // raises it, and so does every later call.
    void Leave(DWORD code = 0) {
        if (code && !m_ended) m_ended = code;
        m_io->quit.store(true);
        if (m_started) {
            SetEvent(m_io->wake);
            SetEvent(m_io->freed);
        }
        m_io->CloseAll();
        if (code) ThrowCode(m_ended);
    }

    void ThrowIfEnded() {
        if (m_ended) ThrowCode(m_ended);
        ThrowIfCancelled();
    }

    void ThrowIfCancelled() {
        if (m_cancelled.load()) Leave(ERROR_INTERNET_OPERATION_CANCELLED);
    }

    Io* m_io;
    std::atomic<bool> m_cancelled{false};
    bool m_started = false;
    DWORD m_ended = 0;           // the code every call raises once the exchange was left
    ULONGLONG m_start = 0;       // of the exchange (Open)
    DWORD m_waited = 0;          // of the current low-speed span
    uint64_t m_windowBytes = 0;  // arrived in it
    Io::Slot* m_slot = nullptr;  // the block being handed out
    bool m_atEnd = false;
    DWORD m_pos = 0, m_filled = 0;
    long long m_announced = -1;
    long long m_received = 0;
};

}  // namespace

std::unique_ptr<HttpTransfer> NewHttpTransfer() {
    return std::unique_ptr<HttpTransfer>(new WinInetTransfer());
}

}  // namespace plat
