// File operations on Windows through the wide file functions. The engine's
// paths are narrow (the ANSI code page); each call converts its path as the
// ANSI functions would, and past the plain limit adds the long-path prefix:
// a deep image folder makes image paths of 262 characters and more, which
// the ANSI functions refuse (error 206) while the runtime's fopen does not,
// so a transfer would land in a file that could be neither renamed nor
// deleted.
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cwchar>

#include "platform/codepage.h"
#include "platform/fs.h"
#include "platform/profile.h"

namespace plat {

const char kPathSep = '\\';
const bool kPathsIgnoreCase = true;

namespace {

// A folder path may have 248 characters (room for an 8.3 name below it);
// from there on every path gets the prefix.
const size_t kPlainPathMax = MAX_PATH - 12;

const wchar_t* W(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

std::u16string FullPathOf(const std::u16string& path) {
    DWORD n = GetFullPathNameW(W(path), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::u16string full(n, u'\0');
    DWORD got = GetFullPathNameW(W(path), n, reinterpret_cast<wchar_t*>(&full[0]), nullptr);
    if (got == 0 || got >= n) return path;
    full.resize(got);
    return full;
}

bool Fail(int* error) {
    if (error) *error = static_cast<int>(GetLastError());
    return false;
}

bool Exists(const std::string& path) {
    return !path.empty() && GetFileAttributesW(W(WideFilePath(path))) != INVALID_FILE_ATTRIBUTES;
}

bool CreateFolderImpl(const std::string& path, int* error) {
    if (CreateDirectoryW(W(WideFilePath(path)), nullptr)) return true;
    return Fail(error);
}

bool DeleteFileImpl(const std::string& path, int* error) {
    if (DeleteFileW(W(WideFilePath(path)))) return true;
    return Fail(error);
}

bool MoveReplaceImpl(const std::string& from, const std::string& to, int* error) {
    const std::u16string wideFrom = WideFilePath(from), wideTo = WideFilePath(to);
    // A scanner or indexer may hold the target open for a moment: retry a
    // sharing violation or access denial briefly before giving up.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(W(wideFrom), W(wideTo), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        DWORD err = GetLastError();
        if ((err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED) || attempt >= 10) {
            SetLastError(err);
            return Fail(error);
        }
        Sleep(50);
    }
}

// The runtime's wide fopen, with the wide path: its narrow one would take
// the path through the code page again and, on some runtimes, the limit.
FILE* OpenWide(const std::string& path, const char* mode) {
    if (path.empty() || !mode) return nullptr;
    std::wstring wideMode;
    for (const char* m = mode; *m; ++m) wideMode += static_cast<wchar_t>(static_cast<unsigned char>(*m));
    return _wfopen(W(WideFilePath(path)), wideMode.c_str());
}

FILE* OpenImpl(const std::string& path, const char* mode) {
    return OpenWide(path, mode);
}

// The runtime keeps the system's error code of a failed open in _doserrno:
// a held file gives 32, a missing folder 3.
FILE* OpenCheckedImpl(const std::string& path, const char* mode, int* error) {
    SetLastError(0);
    _doserrno = 0;
    FILE* f = OpenWide(path, mode);
    if (!f && error) {
        unsigned long err = _doserrno ? _doserrno : GetLastError();
        *error = err ? static_cast<int>(err) : kErrAccessDenied;
    }
    return f;
}

bool WriteImpl(FILE* f, const void* data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, f) == size;
}

bool FreeSpaceImpl(const std::string& path, uint64_t* available, uint64_t* total, int* error) {
    ULARGE_INTEGER avail, all;
    std::u16string wide;
    if (!path.empty()) {
        wide = WideFilePath(path);
        // The prefixed form names a folder only with its last separator.
        if (wide.compare(0, 4, u"\\\\?\\") == 0 && wide.back() != u'\\') wide += u'\\';
    }
    if (!GetDiskFreeSpaceExW(path.empty() ? nullptr : W(wide), &avail, &all, nullptr)) return Fail(error);
    *available = avail.QuadPart;
    *total = all.QuadPart;
    return true;
}

bool FlushCloseImpl(FILE* f) {
    if (!f) return false;
    bool ok = std::fflush(f) == 0;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    ok = h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

bool CloseImpl(FILE* f) {
    return f && std::fclose(f) == 0;
}

const FileOps kReal = {Exists,        CreateFolderImpl, DeleteFileImpl,  MoveReplaceImpl,
                       OpenImpl,      FlushCloseImpl,   OpenCheckedImpl, WriteImpl,
                       FreeSpaceImpl, CloseImpl,        WriteProfileKey};

}  // namespace

const FileOps& RealFileOps() {
    return kReal;
}

// Opened without sharing: a second open, from this process or another,
// fails with a sharing violation until the handle is closed.
bool FileLock::Take(const std::string& path, int* error) {
    Release();
    HANDLE h = CreateFileW(W(WideFilePath(path)), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(error);
    m_handle = reinterpret_cast<intptr_t>(h);
    return true;
}

void FileLock::Release() {
    if (m_handle == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_handle = -1;
}

bool FileLock::HeldByOther(const std::string& path) {
    HANDLE h = CreateFileW(W(WideFilePath(path)), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

namespace {

// The narrow name of a found entry: its own where the code page has every
// letter, else its short name (which opens the same file), else the nearest
// the code page has (as the ANSI functions gave it).
std::string NarrowNameOf(const WIN32_FIND_DATAW& fd) {
    std::string name;
    const std::u16string wide(reinterpret_cast<const char16_t*>(fd.cFileName));
    if (Utf16ToAnsiExact(wide, &name)) return name;
    const std::u16string alternate(reinterpret_cast<const char16_t*>(fd.cAlternateFileName));
    if (!alternate.empty() && Utf16ToAnsiExact(alternate, &name)) return name;
    int n = WideCharToMultiByte(CP_ACP, 0, fd.cFileName, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    name.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, fd.cFileName, -1, &name[0], n, nullptr, nullptr);
    name.resize(static_cast<size_t>(n - 1));
    return name;
}

// Hands each entry of an open search to each, then closes it: "." and ".."
// never, and with a suffix only the names that end in it.
void HandFoundEntries(HANDLE h, WIN32_FIND_DATAW* fd, const std::string& suffix,
                      const std::function<void(const FolderEntry&)>& each) {
    FolderEntry entry;
    do {
        entry.name = NarrowNameOf(*fd);
        if (entry.name == "." || entry.name == ".." || entry.name.empty()) continue;
        if (!suffix.empty() && !NameEndsIn(entry.name, suffix)) continue;
        entry.isFolder = (fd->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.isLink = (fd->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        each(entry);
    } while (FindNextFileW(h, fd));
    FindClose(h);
}

std::u16string PatternIn(const std::string& folder, const std::string& suffix) {
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    pattern += suffix;
    return WideFilePath(pattern);
}

}  // namespace

bool ForEachFolderEntry(const std::string& folder, const std::function<void(const FolderEntry&)>& each) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(W(PatternIn(folder, std::string())), &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    HandFoundEntries(h, &fd, std::string(), each);
    return true;
}

bool ForEachFolderEntryEndingIn(const std::string& folder, const std::string& suffix,
                                const std::function<void(const FolderEntry&)>& each) {
    WIN32_FIND_DATAW fd;
    // Basic information (no short names) and small fetches: the system reads
    // the folder for the pattern, and hands over only what matches.
    HANDLE h = FindFirstFileExW(W(PatternIn(folder, suffix)), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    // The pattern also matches short (8.3) names: "a.__tx" is "A~1.__T".
    HandFoundEntries(h, &fd, suffix, each);
    return true;
}

std::u16string WideFilePath(const std::string& path) {
    std::u16string wide = AnsiToUtf16(path);
    if (wide.empty()) return wide;
    // A short relative path stays relative; a long one, or one that becomes
    // long in full, gets the prefix (which also means: no more "/" for "\\",
    // no "..": the full path has none).
    std::u16string full = FullPathOf(wide);
    if (full.size() < kPlainPathMax) return wide;
    return LongPathForm(full);
}

namespace {

// The prefix off a path the system handed back with it.
std::u16string WithoutPrefix(const std::u16string& path) {
    if (path.compare(0, 8, u"\\\\?\\UNC\\") == 0) return u"\\\\" + path.substr(8);
    if (path.compare(0, 4, u"\\\\?\\") == 0) return path.substr(4);
    return path;
}

std::vector<std::u16string> SplitAtSeparators(const std::u16string& path) {
    std::vector<std::u16string> parts(1);
    for (char16_t c : path) {
        if (c == u'\\' || c == u'/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

}  // namespace

NarrowForm NarrowPathOf(const std::u16string& wide, std::string* narrow) {
    if (Utf16ToAnsiExact(wide, narrow)) return NarrowForm::kSame;
    // The short name of the whole path; only the components the code page
    // cannot hold take theirs, so the log and the box keep the names the
    // user knows.
    std::u16string full = FullPathOf(wide);
    std::u16string asked = full.size() < kPlainPathMax ? full : LongPathForm(full);
    DWORD n = GetShortPathNameW(W(asked), nullptr, 0);
    if (n == 0) return NarrowForm::kNone;
    std::u16string shortPath(n, u'\0');
    DWORD got = GetShortPathNameW(W(asked), reinterpret_cast<wchar_t*>(&shortPath[0]), n);
    if (got == 0 || got >= n) return NarrowForm::kNone;
    shortPath.resize(got);
    shortPath = WithoutPrefix(shortPath);
    const std::vector<std::u16string> longParts = SplitAtSeparators(full);
    const std::vector<std::u16string> shortParts = SplitAtSeparators(shortPath);
    std::string out, part;
    if (longParts.size() == shortParts.size()) {
        for (size_t i = 0; i < longParts.size(); ++i) {
            if (i > 0) out += '\\';
            if (Utf16ToAnsiExact(longParts[i], &part) || Utf16ToAnsiExact(shortParts[i], &part))
                out += part;
            else
                return NarrowForm::kNone;
        }
    } else if (!Utf16ToAnsiExact(shortPath, &out)) {
        return NarrowForm::kNone;
    }
    // A volume without short names hands back the long name: the result must
    // hold only what the code page has, and name the same folder.
    *narrow = out;
    return NarrowForm::kShortNames;
}

std::u16string DisplayPathOf(const std::string& narrow) {
    std::u16string wide = AnsiToUtf16(narrow);
    // Only a path with a short name in it is looked at: the system would
    // also change the case of the others.
    if (narrow.find('~') == std::string::npos) return wide;
    std::u16string asked = WideFilePath(narrow);
    DWORD n = GetLongPathNameW(W(asked), nullptr, 0);
    if (n == 0) return wide;
    std::u16string longPath(n, u'\0');
    DWORD got = GetLongPathNameW(W(asked), reinterpret_cast<wchar_t*>(&longPath[0]), n);
    if (got == 0 || got >= n) return wide;
    longPath.resize(got);
    return WithoutPrefix(longPath);
}

}  // namespace plat
