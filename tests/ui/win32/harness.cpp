// The stand-in host and the driver's tools (see harness.h).
#include "harness.h"

#include <commctrl.h>
#include <ole2.h>
#include <wininet.h>

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace uitest {

namespace {

// Safety limit for anything the driver waits for. Generous: wine under a
// loaded machine can take seconds to bring up a window.
const DWORD kWaitLimitMs = 30000;

// Calls pred every 20 ms until it returns true, and returns false once the limit is reached. pred
// runs once more at the limit itself, so a 30000 ms limit allows up to 1501 calls and a limit of 0
// allows exactly one.
template <class Pred>
bool WaitUntil(Pred pred, DWORD limitMs = kWaitLimitMs) {
    for (DWORD waited = 0;; waited += 20) {
        if (pred()) return true;
        if (waited >= limitMs) return false;
        Sleep(20);
    }
}

// ---- the host's settings store and callback --------------------------------

struct StoreState {
    // Guards both values and log. HostCallback runs on the host thread while Store, SetStore and
    // LogLines run on the driver's thread, and every one of them takes this lock.
    std::mutex m;
    // Keys are w[0] and w[1] joined with a slash, and integers are kept as decimal text.
    std::map<std::string, std::string> values;
    std::vector<std::string> log;
} g_store;

// Treats the pointer-sized value as a C string, and gives an empty string for null.
std::string Text(intptr_t p) {
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
}

// Copies at most w[8] bytes into the buffer at w[4] and writes a terminator after them. With w[8]
// of 4, "hello" becomes "hell" and the terminator goes to buf[4], so the buffer must hold w[8] + 1
// bytes.
void CopyOut(intptr_t* w, const std::string& text) {
    char* buf = reinterpret_cast<char*>(w[4]);
    size_t cap = static_cast<size_t>(w[8]);
    size_t n = text.size() < cap ? text.size() : cap;
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
}

// The module calls back through this function. For codes 5 and 6, first points to an array of
// pointer-sized fields. The lock is held for the whole call, and unknown codes return 0.
int32_t __stdcall HostCallback(uint32_t code, intptr_t first, intptr_t second) {
    std::lock_guard<std::mutex> g(g_store.m);
    intptr_t* w = reinterpret_cast<intptr_t*>(first);
    switch (code) {
        case 5: {  // write
            const std::string key = Text(w[0]) + "/" + Text(w[1]);
            // When w[2] is 1, w[4] holds the number itself and is stored as the text of its low 32
            // bits, so -5 becomes "-5". Otherwise w[4] points to the text.
            g_store.values[key] = w[2] == 1 ? std::to_string(static_cast<int32_t>(w[4])) : Text(w[4]);
            return 1;
        }
        case 6: {  // read
            const std::string key = Text(w[0]) + "/" + Text(w[1]);
            auto it = g_store.values.find(key);
            // In the integer form, the stored number (or w[6] when the key is missing) is written
            // back into w[4]. atoi gives 0 for stored text that is not numeric. The text form
            // copies the stored string or the default string at w[6].
            if (w[2] == 1)
                w[4] = it != g_store.values.end() ? std::atoi(it->second.c_str()) : w[6];
            else
                CopyOut(w, it != g_store.values.end() ? it->second : Text(w[6]));
            return 1;
        }
        case 7:
            g_store.log.push_back(Text(second));
            return 1;
        // Logs first as a signed 32-bit number, so 3 becomes "notify 3".
        case 9:
            g_store.log.push_back("notify " + std::to_string(static_cast<int32_t>(first)));
            return 1;
    }
    return 0;
}

// Carries the search terms in and the result out through the LPARAM of EnumThreadWindows.
struct ThreadWindows {
    std::string caption;
    HWND owner;
    HWND found;
};

// Matches a visible window of the standard dialog class whose caption is exactly equal and, when
// an owner is given, whose owner is that window. Returning FALSE stops the enumeration at the
// first match. A caption past 255 characters is cut short and so never matches.
BOOL CALLBACK FindInThread(HWND hwnd, LPARAM lp) {
    auto* s = reinterpret_cast<ThreadWindows*>(lp);
    char cls[32] = {0}, text[256] = {0};
    GetClassNameA(hwnd, cls, sizeof cls);
    GetWindowTextA(hwnd, text, sizeof text);
    if (std::strcmp(cls, "#32770") == 0 && IsWindowVisible(hwnd) && s->caption == text &&
        (!s->owner || GetWindow(hwnd, GW_OWNER) == s->owner)) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

HWND Item(HWND dlg, int id) {
    return GetDlgItem(dlg, id);
}

}  // namespace

std::string WinPath(const std::string& unixPath) {
    // Relies on Wine's usual Z: drive for the Unix root, so "/tmp/a" becomes "Z:\tmp\a".
    std::string out = "Z:" + unixPath;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string Env(const char* name) {
    char buf[4096];
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    // When the buffer is too small the call returns the size it needs, which is at least 4096.
    // That case, like an unset or empty variable, yields an empty string.
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// ---- host -----------------------------------------------------------------

Host& TheHost() {
    // One host per process, built on first use.
    static Host host;
    return host;
}

// Blocks until Run has tried to load the module. It returns whether the handler was found and must
// come before Post or Send.
bool Host::Start(const std::string& modulePath) {
    std::promise<bool> loaded;
    std::future<bool> result = loaded.get_future();
    m_thread = std::thread(&Host::Run, this, modulePath, std::move(loaded));
    return result.get();
}

void Host::Run(std::string path, std::promise<bool> loaded) {
    // A host is a GUI program with COM set up on its thread (the folder
    // browser needs it).
    OleInitialize(nullptr);
    // Set before the promise is fulfilled, so the thread id is visible once Start returns.
    // FindDialog and FocusedControl look at this thread's windows.
    m_tid = GetCurrentThreadId();
    m_module = LoadLibraryA(path.c_str());
    if (m_module)
        m_handler = reinterpret_cast<Handler>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "_vdtPlugInMsgHandler@12")));
    // Fulfilled even when loading fails, so Start never waits forever.
    loaded.set_value(m_handler != nullptr);
    // Every task runs on this one thread, so any dialog the module opens lives here. A modal
    // dialog holds the loop until it closes.
    for (;;) {
        std::packaged_task<int32_t()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [&] { return m_quit || !m_tasks.empty(); });
            // Breaks only when the queue is empty, so tasks queued before Stop still run.
            if (m_tasks.empty()) break;
            task = std::move(m_tasks.front());
            m_tasks.pop();
        }
        task();
    }
    // Frees the module and ends OLE on the same thread that set them up.
    if (m_module) FreeLibrary(m_module);
    OleUninitialize();
}

void Host::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Setting the flag under the lock means a waiting Run cannot miss the wake-up.
        m_quit = true;
    }
    m_cv.notify_all();
    // Waits until every queued task has finished.
    if (m_thread.joinable()) m_thread.join();
}

std::future<int32_t> Host::Enqueue(std::function<int32_t()> fn) {
    // The packaged task carries the handler's result back through the returned future.
    std::packaged_task<int32_t()> task(std::move(fn));
    std::future<int32_t> f = task.get_future();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push(std::move(task));
    }
    m_cv.notify_all();
    return f;
}

std::future<int32_t> Host::Post(uint32_t msg, intptr_t p, int32_t a) {
    // Only the pointer value is captured, so whatever p points at must outlive the task.
    return Enqueue([this, msg, p, a] { return m_handler(msg, p, a); });
}

int32_t Host::Send(uint32_t msg, intptr_t p, int32_t a) {
    std::future<int32_t> result = Post(msg, p, a);
    // The host thread still inside a dialog a failed test left open would
    // hold this call, and the whole run, until its time-out: end the run with
    // a word instead.
    if (result.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fprintf(
            stderr,
            "[  FAILED  ] message %u got no answer in 120 s (a dialog left open?); the run ends here\n",
            static_cast<unsigned>(msg));
        std::fflush(nullptr);
        // _Exit skips destructors, so nothing tries to join the stuck host thread. stdio is
        // flushed by hand because _Exit does not flush it.
        std::_Exit(1);
    }
    return result.get();
}

// Returns a copy, a snapshot that later callbacks do not change.
std::map<std::string, std::string> Host::Store() {
    std::lock_guard<std::mutex> g(g_store.m);
    return g_store.values;
}

void Host::SetStore(const std::map<std::string, std::string>& values) {
    std::lock_guard<std::mutex> g(g_store.m);
    g_store.values = values;
}

std::vector<std::string> Host::LogLines() {
    std::lock_guard<std::mutex> g(g_store.m);
    return g_store.log;
}

void Host::LoadSettings() {
    // Message 3 carries HostCallback's address. Each Send waits for its answer, so the three
    // messages run strictly in this order.
    Send(3, reinterpret_cast<intptr_t>(&HostCallback));
    Send(28, 0);
    Send(7);
}

// ---- windows ----------------------------------------------------------------

HWND FindDialog(const std::string& caption, HWND owner) {
    ThreadWindows s{caption, owner, nullptr};
    // Only top-level windows of the host thread are searched; null means none matched.
    EnumThreadWindows(TheHost().ThreadId(), FindInThread, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

HWND WaitDialog(const std::string& caption, HWND owner, unsigned limitMs) {
    HWND found = nullptr;
    // The assignment keeps the last search result, which is null on time-out.
    WaitUntil([&] { return (found = FindDialog(caption, owner)) != nullptr; }, limitMs);
    if (found) SendMessageA(found, WM_NULL, 0, 0);  // its initialisation has run
    return found;
}

bool WaitGone(HWND hwnd) {
    return WaitUntil([&] { return !IsWindow(hwnd) || !IsWindowVisible(hwnd); });
}

std::string MessageBoxText(HWND box) {
    // The text is the box's longest static that is not the icon.
    std::string best;
    // Walks the direct children in z-order. A tie in length keeps the earlier static.
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char cls[32] = {0};
        GetClassNameA(c, cls, sizeof cls);
        if (lstrcmpiA(cls, "Static") != 0 || (GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            continue;
        char text[2048] = {0};
        GetWindowTextA(c, text, sizeof text);
        if (std::strlen(text) > best.size()) best = text;
    }
    return best;
}

std::string AnswerMessageBox(HWND owner, const std::string& shot, unsigned limitMs) {
    HWND box = WaitDialog("Lumora", owner, limitMs);
    // Returns a marker text rather than an empty string, so a missing box never equals an expected
    // text.
    if (!box) return "<no message box>";
    std::string text = MessageBoxText(box);
    if (!shot.empty()) Screenshot(box, shot);
    // Posted, so the driver does not wait inside the box's handling; WaitGone then polls until the
    // box is destroyed or hidden.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    WaitGone(box);
    // Let the dialog finish the command that showed the box.
    if (IsWindow(owner)) SendMessageA(owner, WM_NULL, 0, 0);
    return text;
}

// Returns at once. Click instead sends BM_CLICK, which waits for the dialog's handler and would
// hang on a button that opens a modal window.
void PostClick(HWND dlg, int id) {
    PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(dlg, id)));
}

void Click(HWND dlg, int id) {
    SendMessageA(Item(dlg, id), BM_CLICK, 0, 0);
}

void SetText(HWND dlg, int id, const std::string& text) {
    SendMessageA(Item(dlg, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::string GetText(HWND dlg, int id) {
    char buf[4096] = {0};
    // Text past 4095 characters is cut off.
    SendMessageA(Item(dlg, id), WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf));
    return buf;
}

bool Checked(HWND dlg, int id) {
    return SendMessageA(Item(dlg, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool Enabled(HWND dlg, int id) {
    return IsWindowEnabled(Item(dlg, id)) != FALSE;
}

void SelectCombo(HWND dlg, int id, int index) {
    SendMessageA(Item(dlg, id), CB_SETCURSEL, index, 0);
    // CB_SETCURSEL does not notify the parent, so the selection-change command is sent by hand to
    // run the dialog's handler.
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(Item(dlg, id)));
}

int ComboSelection(HWND dlg, int id) {
    // Gives CB_ERR (-1) when nothing is selected.
    return static_cast<int>(SendMessageA(Item(dlg, id), CB_GETCURSEL, 0, 0));
}

std::vector<std::string> ComboItems(HWND dlg, int id) {
    std::vector<std::string> out;
    int n = static_cast<int>(SendMessageA(Item(dlg, id), CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        char buf[1024] = {0};
        SendMessageA(Item(dlg, id), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
        out.push_back(buf);
    }
    return out;
}

int ListCount(HWND dlg, int id) {
    return static_cast<int>(SendMessageA(Item(dlg, id), LVM_GETITEMCOUNT, 0, 0));
}

std::string ListText(HWND dlg, int id, int row, int column) {
    char buf[1024] = {0};
    LVITEMA item = {};
    item.iSubItem = column;
    item.pszText = buf;
    item.cchTextMax = sizeof buf;
    SendMessageA(Item(dlg, id), LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    return buf;
}

bool ListChecked(HWND dlg, int id, int row) {
    // With list-view check boxes, the state image index sits in bits 12 to 15: 2 is checked and 1
    // unchecked. A state of 0x2000 shifts down to 2.
    UINT state = static_cast<UINT>(SendMessageA(Item(dlg, id), LVM_GETITEMSTATE, row, LVIS_STATEIMAGEMASK));
    return (state >> 12) == 2;
}

void SetListChecked(HWND dlg, int id, int row, bool on) {
    LVITEMA item = {};
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
    SendMessageA(Item(dlg, id), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

void SelectListRow(HWND dlg, int id, int row) {
    LVITEMA item = {};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(Item(dlg, id), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&item));
}

// A negative row aims at empty space below the last row. If that row spans 40 to 56, y is 56 + 2 ×
// 16 = 88. With no rows the fixed point (60, 30) is used. The events are posted so a dialog opened
// by the double click does not block the driver.
void PostListDoubleClick(HWND dlg, int id, int row) {
    HWND list = Item(dlg, id);
    int count = ListCount(dlg, id);
    RECT rc = {};
    int x = 60, y = 30;
    if (count > 0) {
        // LVM_GETITEMRECT reads the wanted part from rc.left, here the label.
        rc.left = LVIR_LABEL;
        SendMessageA(list, LVM_GETITEMRECT, row >= 0 ? row : count - 1, reinterpret_cast<LPARAM>(&rc));
        x = (rc.left + rc.right) / 2;
        y = row >= 0 ? (rc.top + rc.bottom) / 2 : rc.bottom + 2 * (rc.bottom - rc.top);
    }
    PostMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageA(list, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

HWND FocusedControl() {
    GUITHREADINFO gti = {};
    gti.cbSize = sizeof gti;
    if (!GetGUIThreadInfo(TheHost().ThreadId(), &gti)) return nullptr;
    return gti.hwndFocus;
}

bool WholeTextSelected(HWND edit) {
    // Starts with start above end so a failed query reads as not selected. An empty edit gives 0
    // and 0 and counts as fully selected.
    DWORD start = 1, end = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return start == 0 && end == static_cast<DWORD>(GetWindowTextLengthA(edit));
}

// Does nothing unless the screenshot folder is set. The request is handed over through files: the
// caption goes into a .tmp file that is renamed to .req, so a watcher never sees it half written.
// The call then waits for .done, and .done is cleared before and after.
void Screenshot(HWND hwnd, const std::string& name) {
    const std::string dir = Env("LUMORA_SCREENSHOT_DIR");
    if (dir.empty() || !hwnd) return;
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE);
    // The round trip returns only after the host thread has handled the repaint that came before
    // it.
    SendMessageA(hwnd, WM_NULL, 0, 0);
    char caption[256] = {0};
    GetWindowTextA(hwnd, caption, sizeof caption);
    const std::string base = WinPath(dir) + "\\" + name;
    DeleteFileA((base + ".done").c_str());
    WriteFile(base + ".tmp", caption);
    MoveFileExA((base + ".tmp").c_str(), (base + ".req").c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!WaitUntil([&] { return FileExists(base + ".done"); }))
        std::fprintf(stderr, "screenshot %s: the wrapper did not answer\n", name.c_str());
    DeleteFileA((base + ".done").c_str());
}

// ---- the stand-in service -----------------------------------------------

std::string ServiceUrl() {
    std::string url = ReadFile(WinPath(Env("LUMORA_TEST_SERVICE_DIR")) + "\\url");
    while (!url.empty() && (url.back() == '\n' || url.back() == '\r' || url.back() == ' ')) url.pop_back();
    return url;
}

HttpAnswer Http(const std::string& method, const std::string& url, const std::string& body) {
    HttpAnswer answer;
    char host[256] = {0}, path[4096] = {0};
    URL_COMPONENTSA parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = sizeof host;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    // On any failure the answer stays default-constructed; a body is read only when the request is
    // sent.
    if (!InternetCrackUrlA(url.c_str(), 0, 0, &parts)) return answer;
    HINTERNET inet = InternetOpenA("lumora-ui-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET conn = InternetConnectA(inet, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET req = HttpOpenRequestA(conn, method.c_str(), path, nullptr, nullptr, nullptr,
                                     INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    const char headers[] = "Content-Type: application/json\r\n";
    if (req && HttpSendRequestA(req, headers, static_cast<DWORD>(std::strlen(headers)),
                                const_cast<char*>(body.data()), static_cast<DWORD>(body.size()))) {
        DWORD status = 0, size = sizeof status;
        HttpQueryInfoA(req, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr);
        answer.status = static_cast<int>(status);
        char buf[8192];
        DWORD got = 0;
        while (InternetReadFile(req, buf, sizeof buf, &got) && got > 0) answer.body.append(buf, got);
    }
    // Handles close in reverse order of opening, and null ones are skipped.
    if (req) InternetCloseHandle(req);
    if (conn) InternetCloseHandle(conn);
    if (inet) InternetCloseHandle(inet);
    return answer;
}

void ResetService() {
    Http("POST", ServiceUrl() + "/_control/reset");
}

void SetFaults(const std::string& rulesJson) {
    Http("POST", ServiceUrl() + "/_control/faults", rulesJson);
}

std::vector<std::string> ServiceRequests() {
    std::vector<std::string> urls;
    Json::Value root;
    Json::Reader reader;
    // Gives an empty list when the log is not a JSON array. An entry without "url" gives an empty
    // string.
    if (!reader.parse(Http("GET", ServiceUrl() + "/_control/log").body, root) || !root.isArray()) return urls;
    for (const Json::Value& e : root) urls.push_back(e.get("url", "").asString());
    return urls;
}

// ---- files ----------------------------------------------------------------

namespace {
// Depth-first: contents go before their folder. Errors are ignored, and a missing folder is left
// as it is.
void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..") continue;
            std::string p = dir + "\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(p);
            else
                DeleteFileA(p.c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}
}  // namespace

std::string TempFolder(const std::string& name) {
    // Not under the temp folder: the shell's folder browser hides it.
    std::string root = "C:\\lumora-ui";
    CreateDirectoryA(root.c_str(), nullptr);
    std::string dir = root + "\\" + name;
    // Each call empties the named folder and makes it again. The root may already exist, so errors
    // from creating it are ignored.
    RemoveTree(dir);
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

void WriteFile(const std::string& path, const std::string& data) {
    // Replaces any old content. Failures are silent.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened yields an empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path) {
    // Also true for folders.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace uitest
