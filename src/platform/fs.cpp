// The replaceable table of file operations, shared by both platforms.
#include <atomic>

#include "platform/fs.h"
#include "platform/profile.h"

namespace plat {

namespace {
// Null means no test table is set and the real one applies; the acquire and release orderings let
// a table swapped in by a test be seen whole by readers on other threads.
std::atomic<const FileOps*> g_ops{nullptr};
}  // namespace

const FileOps& Files() {
    const FileOps* ops = g_ops.load(std::memory_order_acquire);
    return ops ? *ops : RealFileOps();
}

// Exchanging with nullptr restores the real table. The previous table is reported as the real one
// when none was set, so a test can hand back what it got.
const FileOps* SetFileOpsForTest(const FileOps* ops) {
    const FileOps* previous = g_ops.exchange(ops, std::memory_order_acq_rel);
    return previous ? previous : &RealFileOps();
}

FILE* OpenFileChecked(const std::string& path, const char* mode, int* error) {
    const FileOps& ops = Files();
    // Tables that leave this later entry null fall back to the real function, so they keep working
    // unchanged.
    return (ops.openChecked ? ops.openChecked : RealFileOps().openChecked)(path, mode, error);
}

bool WriteAll(FILE* f, const void* data, size_t size) {
    const FileOps& ops = Files();
    return (ops.write ? ops.write : RealFileOps().write)(f, data, size);
}

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
    return ForEachFolderEntry(folder, [entries](const FolderEntry& e) { entries->push_back(e); });
}

// Only ASCII letters fold, so the bytes of a multi-byte character must match exactly; "PHOTO.JPG"
// ends in ".jpg" and gives true.
bool NameEndsIn(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    const size_t at = name.size() - suffix.size();
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = name[at + i], b = suffix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool FreeSpace(const std::string& path, uint64_t* available, uint64_t* total, int* error) {
    const FileOps& ops = Files();
    return (ops.freeSpace ? ops.freeSpace : RealFileOps().freeSpace)(path, available, total, error);
}

bool CloseFile(FILE* f) {
    const FileOps& ops = Files();
    // Without a table entry, a plain fclose is used and a null file gives false.
    if (ops.close) return ops.close(f);
    return f && std::fclose(f) == 0;
}

bool SetProfileKey(const std::string& path, const std::u16string& section, const std::u16string& key,
                   const std::u16string& value) {
    const FileOps& ops = Files();
    return (ops.writeProfileKey ? ops.writeProfileKey : WriteProfileKey)(path, section, key, value);
}

std::u16string LongPathForm(const std::u16string& full) {
    const bool prefixed = full.compare(0, 4, u"\\\\?\\") == 0 || full.compare(0, 4, u"\\\\.\\") == 0;
    if (prefixed) return full;
    const bool drive = full.size() >= 3 && full[1] == u':' && full[2] == u'\\' &&
                       ((full[0] >= u'A' && full[0] <= u'Z') || (full[0] >= u'a' && full[0] <= u'z'));
    // A full drive path gets the prefix, for example "C:\a" becomes "\\?\C:\a"; "\\srv\s\x" falls
    // through to become "\\?\UNC\srv\s\x".
    if (drive) return u"\\\\?\\" + full;
    // \\server\share\...: the server's name must follow.
    if (full.size() > 2 && full[0] == u'\\' && full[1] == u'\\' && full[2] != u'\\')
        return u"\\\\?\\UNC\\" + full.substr(2);
    // Relative paths, and paths starting with three backslashes, stay as they are.
    return full;
}

}  // namespace plat
