// The folder picker: the shell's folder browser opened at a start folder,
// wide throughout (a folder named in other letters comes back whole).
#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <string>

#include "platform/codepage.h"
#include "platform/fs.h"
#include "ui/win32/dialogs.h"

namespace {

// Version of the loaded common controls as major << 16 | minor; 4.0 when unknown.
DWORD CommonControlsVersion() {
    DWORD version = MAKELONG(0, 4);
    HMODULE mod = GetModuleHandleA("COMCTL32.DLL");
    if (!mod) return version;
    auto get =
        reinterpret_cast<DLLGETVERSIONPROC>(reinterpret_cast<void*>(GetProcAddress(mod, "DllGetVersion")));
    if (!get) return version;
    DLLVERSIONINFO info = {};
    info.cbSize = sizeof info;
    if (SUCCEEDED(get(&info))) version = MAKELONG(info.dwMinorVersion, info.dwMajorVersion);
    return version;
}

// Selects the start folder once the browser is up.
int CALLBACK BrowseCallback(HWND hwnd, UINT msg, LPARAM, LPARAM data) {
    if (msg == BFFM_INITIALIZED) SendMessageW(hwnd, BFFM_SETSELECTIONW, FALSE, data);
    return 0;
}

}  // namespace

SECDirSelectDlg::SECDirSelectDlg(const char* title, const std::u16string& initialFolder, HWND owner)
    : m_owner(owner), m_title(title), m_initial(initialFolder) {}

INT_PTR SECDirSelectDlg::DoModal() {
    std::u16string chosen;
    if (!Browse(chosen)) return IDCANCEL;
    m_path = chosen;
    return IDOK;
}

bool SECDirSelectDlg::Browse(std::u16string& result) {
    result = m_initial;
    IMalloc* alloc = nullptr;
    if (FAILED(SHGetMalloc(&alloc))) return false;
    IShellFolder* desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop))) {
        alloc->Release();
        return false;
    }
    if (result.empty() ||
        GetFileAttributesW(reinterpret_cast<const wchar_t*>(result.c_str())) == INVALID_FILE_ATTRIBUTES) {
        wchar_t cwd[MAX_PATH] = {0};
        DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
        result.assign(reinterpret_cast<const char16_t*>(cwd), n < MAX_PATH ? n : 0);
    }
    std::wstring start(result.begin(), result.end());
    LPITEMIDLIST initial = nullptr;
    if (FAILED(desktop->ParseDisplayName(nullptr, nullptr, &start[0], nullptr, &initial, nullptr)) ||
        !initial) {
        desktop->Release();
        alloc->Release();
        return false;
    }

    const std::u16string title = plat::AnsiToUtf16(m_title ? m_title : "");
    wchar_t display[MAX_PATH] = {0};
    BROWSEINFOW bi = {};
    bi.hwndOwner = m_owner;
    bi.pidlRoot = nullptr;
    bi.pszDisplayName = display;
    bi.lpszTitle = reinterpret_cast<const wchar_t*>(title.c_str());
    bi.ulFlags = CommonControlsVersion() >= MAKELONG(0, 5) ? (BIF_NEWDIALOGSTYLE | BIF_EDITBOX) : 0;
    bi.lpfn = BrowseCallback;
    bi.lParam = reinterpret_cast<LPARAM>(initial);

    bool ok = false;
    LPITEMIDLIST chosen = SHBrowseForFolderW(&bi);
    if (chosen) {
        wchar_t path[MAX_PATH] = {0};
        if (SHGetPathFromIDListW(chosen, path)) {
            std::u16string p(reinterpret_cast<const char16_t*>(path));
            if (p.empty() || p.back() != u'\\') p += u'\\';
            // With the backslash added a path of MAX_PATH - 1 characters no
            // longer fits the path buffer: refuse it rather than cut it.
            if (p.size() < MAX_PATH) {
                result = p;
                ok = true;
            }
        }
        alloc->Free(chosen);
    }
    alloc->Free(initial);
    desktop->Release();
    alloc->Release();
    return ok;
}
