// The platform layer of the engine's files: OLE date arithmetic and text,
// file operations with their error codes, folder listing, and the profile
// writer (the same expected bytes for the system's writer and the direct one).
#include <gtest/gtest.h>

#include <cmath>

#include "support/file_fixture.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include "platform/codepage.h"
#include "platform/profile.h"

namespace ef {
namespace {

const bool kWindows = plat::kPathSep == '\\';

TEST(OleDate, MakeAndSplit) {
    struct Row {
        int y, mo, d, h, mi, s;
        double ole;
        int dayOfYear;
    } rows[] = {
        {1899, 12, 30, 0, 0, 0, 0.0, 364},
        {1899, 12, 29, 6, 0, 0, -1.25, 363},  // before the epoch the fraction still counts forward
        {1900, 1, 1, 0, 0, 0, 2.0, 1},
        {1900, 3, 1, 12, 0, 0, 61.5, 60},  // 1900 is no leap year here
        {2000, 1, 1, 0, 0, 0, kOleDate2000, 1},
        {2000, 2, 29, 0, 0, 0, 36585.0, 60},
        {2024, 12, 31, 18, 0, 0, 45657.75, 366},
        {2026, 12, 9, 14, 57, 42, 46365.0 + (14 * 3600 + 57 * 60 + 42) / 86400.0, 343},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ole);
        EXPECT_DOUBLE_EQ(MakeOleDate(r.y, r.mo, r.d, r.h, r.mi, r.s), r.ole);
        OleDateParts p = SplitOleDate(r.ole);
        EXPECT_EQ(p.year, r.y);
        EXPECT_EQ(p.month, r.mo);
        EXPECT_EQ(p.day, r.d);
        EXPECT_EQ(p.hour, r.h);
        EXPECT_EQ(p.minute, r.mi);
        EXPECT_EQ(p.second, r.s);
        EXPECT_EQ(p.dayOfYear, r.dayOfYear);
    }
}

TEST(OleDate, SplitRoundsToTheSecond) {
    struct Row {
        double ole;
        int y, mo, d, h, mi, s;
    } rows[] = {
        {36526.0 + 0.4 / 86400, 2000, 1, 1, 0, 0, 0},     {36526.0 + 0.6 / 86400, 2000, 1, 1, 0, 0, 1},
        {36526.0 - 0.3 / 86400, 2000, 1, 1, 0, 0, 0},      // just below midnight rounds up to it
        {36525.0 + 86399.7 / 86400, 2000, 1, 1, 0, 0, 0},  // carries into the next day
        {36892.0 - 0.2 / 86400, 2001, 1, 1, 0, 0, 0},      // and into the next year
    };
    for (const Row& r : rows) {
        OleDateParts p = SplitOleDate(r.ole);
        EXPECT_EQ((std::vector<int>{p.year, p.month, p.day, p.hour, p.minute, p.second}),
                  (std::vector<int>{r.y, r.mo, r.d, r.h, r.mi, r.s}))
            << r.ole;
    }
}

TEST(OleDate, TextRoundTrip) {
    for (double d : {kOleDate2000, MakeOleDate(2026, 12, 9, 14, 57, 42), MakeOleDate(1999, 7, 4, 0, 0, 1),
                     MakeOleDate(2031, 2, 28, 23, 59, 59), MakeOleDate(2026, 6, 1, 0, 0, 0)}) {
        std::string text = plat::OleDateToText(d);
        double back = -1;
        ASSERT_TRUE(plat::TextToOleDate(text, &back)) << text;
        EXPECT_NEAR(back, d, 0.5 / 86400) << text;
    }
}

TEST(OleDate, TextForms) {
    double when = MakeOleDate(2026, 12, 9, 14, 57, 42);
    if (kWindows) {
        // The user's locale (English under the test prefix); midnight shows the date alone.
        EXPECT_EQ(plat::OleDateToText(when), "12/9/2026 2:57:42 PM");
        EXPECT_EQ(plat::OleDateToText(kOleDate2000), "1/1/2000");
    } else {
        EXPECT_EQ(plat::OleDateToText(when), "2026-12-09 14:57:42");
        EXPECT_EQ(plat::OleDateToText(kOleDate2000), "2000-01-01 00:00:00");
        // Only the fixed form is read natively.
        for (const char* bad : {"12/9/2026 2:57:42 PM", "2026-13-01 00:00:00", "2026-02-30 00:00:00",
                                "2026-01-01 24:00:00", "2026-01-01 00:00:00 x", "2026-01-01"})
            EXPECT_FALSE(plat::TextToOleDate(bad, nullptr)) << bad;
        EXPECT_TRUE(plat::TextToOleDate("2024-02-29 00:00:00", nullptr));
    }
    for (const char* bad : {"", "garbage", "99:99"}) EXPECT_FALSE(plat::TextToOleDate(bad, nullptr)) << bad;
}

TEST(OleDate, LocalNowIsARecentDate) {
    double now = plat::LocalNowOle();
    EXPECT_GT(now, MakeOleDate(2024, 1, 1, 0, 0, 0));
    EXPECT_LT(now, MakeOleDate(2200, 1, 1, 0, 0, 0));
}

class FileOpsTest : public EngineFixture {};

// Why a list could not be opened decides whether it is missing (an empty
// cache) or must be read again later: the codes must be the platform's.
TEST_F(FileOpsTest, OpenErrorsAndFreeSpace) {
    WriteBytes(In({"there.txt"}), "x");
    struct Row {
        const char* what;
        std::string path;
        bool opens;
        int error;
    } rows[] = {
        {"a file that is there", In({"there.txt"}), true, 0},
        {"a missing file", In({"nope.txt"}), false, plat::kErrFileNotFound},
        {"a file in a missing folder", In({"nodir", "a.txt"}), false, plat::kErrPathNotFound},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        int e = -1;
        FILE* f = plat::OpenFileChecked(r.path, "rb", &e);
        EXPECT_EQ(f != nullptr, r.opens);
        if (f) std::fclose(f);
        if (!r.opens) {
            EXPECT_EQ(e, r.error);
        }
    }
#ifdef _WIN32
    // A file another program holds without sharing: the sharing violation.
    HANDLE held = CreateFileA(In({"there.txt"}).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    int heldError = -1;
    EXPECT_EQ(plat::OpenFileChecked(In({"there.txt"}), "rb", &heldError), nullptr);
    EXPECT_EQ(heldError, plat::kErrSharingViolation);
    CloseHandle(held);
#endif
    uint64_t available = 0, total = 0;
    int e = 0;
    ASSERT_TRUE(plat::FreeSpace(folder, &available, &total, &e)) << e;
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);
    EXPECT_FALSE(plat::FreeSpace(In({"nodir"}), &available, &total, &e));
}

TEST_F(FileOpsTest, ErrorCodes) {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(In({"dir"})));
    WriteBytes(In({"file.txt"}), "x");
    WriteBytes(In({"target.txt"}), "old");
    WriteBytes(In({"source.txt"}), "new");
    int e = 0;
    struct Row {
        const char* what;
        std::function<bool(int*)> op;
        bool ok;
        int error;
    } rows[] = {
        {"delete a missing file", [&](int* x) { return plat::DeleteFileAt(In({"nope.txt"}), x); }, false, 2},
        {"delete in a missing folder",
         [&](int* x) {
             return plat::DeleteFileAt(In({"nodir", "a.txt"}), x);
         },
         false, 3},
        {"delete a folder", [&](int* x) { return plat::DeleteFileAt(In({"dir"}), x); }, false, 5},
        {"create an existing folder", [&](int* x) { return plat::CreateFolder(In({"dir"}), x); }, false, 183},
        {"create below a missing folder",
         [&](int* x) {
             return plat::CreateFolder(In({"nodir", "sub"}), x);
         },
         false, 3},
        {"move a missing file",
         [&](int* x) { return plat::MoveReplace(In({"nope.txt"}), In({"t2.txt"}), x); }, false, 2},
        {"move over an existing file",
         [&](int* x) { return plat::MoveReplace(In({"source.txt"}), In({"target.txt"}), x); }, true, 0},
        {"create a folder", [&](int* x) { return plat::CreateFolder(In({"new"}), x); }, true, 0},
        {"delete a file", [&](int* x) { return plat::DeleteFileAt(In({"file.txt"}), x); }, true, 0},
    };
    for (const Row& r : rows) {
        e = 0;
        EXPECT_EQ(r.op(&e), r.ok) << r.what;
        if (!r.ok) {
            EXPECT_EQ(e, r.error) << r.what;
        }
    }
    EXPECT_EQ(ReadBytes(In({"target.txt"})), "new");
    EXPECT_FALSE(FileExists(In({"source.txt"})));
    EXPECT_FALSE(FileExists(In({"file.txt"})));
    EXPECT_TRUE(plat::PathExists(In({"new"})));
    EXPECT_TRUE(plat::PathExists(In({"target.txt"})));
    EXPECT_FALSE(plat::PathExists(In({"nope.txt"})));
    EXPECT_FALSE(plat::PathExists(""));
    EXPECT_EQ(plat::OpenFile(In({"nope.txt"}), "rb"), nullptr);
}

TEST_F(FileOpsTest, FlushCloseWritesTheFile) {
    FILE* f = plat::OpenFile(In({"f.bin"}), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite("a\r\nb", 1, 4, f);
    EXPECT_TRUE(plat::FlushClose(f));
    EXPECT_EQ(ReadBytes(In({"f.bin"})), "a\r\nb");  // binary: no line-end translation
}

TEST_F(FileOpsTest, ListFolder) {
    std::filesystem::create_directories(std::filesystem::path(In({"sub"})));
    WriteBytes(In({"a.txt"}), "x");
    WriteBytes(In({"sub", "inner.txt"}), "x");
    std::vector<plat::FolderEntry> entries;
    ASSERT_TRUE(plat::ListFolder(folder, &entries));
    std::vector<std::string> seen;
    for (const auto& e : entries) seen.push_back(e.name + (e.isFolder ? "/" : ""));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "sub/"}));
    entries.clear();
    EXPECT_FALSE(plat::ListFolder(In({"missing"}), &entries));
    EXPECT_TRUE(entries.empty());
}

// Only the names ending in the suffix, whatever their case; a folder so named
// is handed over as a folder; nothing found in a folder that is there is not
// a failure.
TEST_F(FileOpsTest, ForEachFolderEntryEndingIn) {
    std::filesystem::create_directories(std::filesystem::path(In({"dir.__t"})));
    for (const char* name : {"a.__t", "B.__T", "c.__tx", "d__t", "e.jpg", "f.__t.jpg", "longer name.__t"})
        WriteBytes(In({name}), "x");
    std::vector<std::string> seen;
    ASSERT_TRUE(plat::ForEachFolderEntryEndingIn(folder, ".__t", [&](const plat::FolderEntry& e) {
        seen.push_back(e.name + (e.isFolder ? "/" : ""));
    }));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"B.__T", "a.__t", "dir.__t/", "longer name.__t"}));
    seen.clear();
    std::filesystem::create_directories(std::filesystem::path(In({"empty"})));
    EXPECT_TRUE(plat::ForEachFolderEntryEndingIn(
        In({"empty"}), ".__t", [&](const plat::FolderEntry& e) { seen.push_back(e.name); }));
    EXPECT_FALSE(plat::ForEachFolderEntryEndingIn(
        In({"missing"}), ".__t", [&](const plat::FolderEntry& e) { seen.push_back(e.name); }));
    EXPECT_TRUE(seen.empty());
}

// UTF-16LE bytes with the byte order mark.
std::string U16(const std::u16string& text) {
    std::string out = "\xFF\xFE";
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

class ProfileTest : public EngineFixture {};

TEST_F(ProfileTest, UpdatesLikeTheSystemWriter) {
    struct Step {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    };
    struct Row {
        const char* what;
        std::string before;  // empty: no file
        std::vector<Step> steps;
        std::string after;
    } rows[] = {
        {"side file layout",
         U16(u"[Enable]\r\n"),
         {{u"Enable", u"Description", u"1"}, {u"Description", u"Text", u"a b\tc  "}},
         U16(u"[Enable]\r\nDescription=1\r\n[Description]\r\nText=a b\tc  \r\n")},
        {"leading blanks of a value are dropped",
         U16(u"[Enable]\r\n"),
         {{u"Enable", u"K", u"  v"}},
         U16(u"[Enable]\r\nK=v\r\n")},
        {"blank lines dropped, keys trimmed, values replaced in place",
         U16(u"\r\n[Enable]\r\n foo = bar \r\n\r\n;note\r\n[Description]\r\nText=old\r\nMore=1\r\n\r\n"),
         {{u"Enable", u"Description", u"1"}, {u"Description", u"Text", u"new"}, {u"New", u"K", u"v"}},
         U16(u"[Enable]\r\nfoo=bar\r\n;note\r\nDescription=1\r\n[Description]\r\nText=new\r\nMore=1\r\n[New]"
             u"\r\nK=v\r\n")},
        {"names match ignoring case",
         U16(u"[ENABLE]\r\nDESCRIPTION=0\r\n"),
         {{u"Enable", u"Description", u"1"}},
         U16(u"[ENABLE]\r\nDESCRIPTION=1\r\n")},
        {"a new file is narrow text",
         "",
         {{u"Enable", u"Description", u"1"}, {u"Description", u"Text", u"x"}},
         "[Enable]\r\nDescription=1\r\n[Description]\r\nText=x\r\n"},
    };
    // The system's writer (on Windows) and the direct one (natively, and on
    // Windows for paths past its limit) give the same bytes.
    for (auto write : {&plat::WriteProfileKey, &plat::WriteProfileKeyDirect}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            SCOPED_TRACE(write == &plat::WriteProfileKey ? "WriteProfileKey" : "WriteProfileKeyDirect");
            std::string path = In({"p.vprop"});
            std::error_code ec;
            std::filesystem::remove(std::filesystem::path(path), ec);
            if (!r.before.empty()) WriteBytes(path, r.before);
            for (const Step& s : r.steps) EXPECT_TRUE(write(path, s.section, s.key, s.value));
            EXPECT_EQ(Show(ReadBytes(path)), Show(r.after));
        }
    }
}

TEST_F(ProfileTest, RelativePathMeansTheCurrentFolder) {
    namespace fs = std::filesystem;
    fs::path previous = fs::current_path();
    fs::current_path(fs::path(folder));
    bool ok = plat::WriteProfileKey("rel.vprop", u"S", u"K", u"V");
    bool here = FileExists(In({"rel.vprop"}));
    fs::current_path(previous);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(here);
}

TEST_F(ProfileTest, MissingFolderFails) {
    EXPECT_FALSE(plat::WriteProfileKey(In({"missing", "x.vprop"}), u"S", u"K", u"V"));
}

// ---- folders as users name them, and deep ones -----------------------------

// Creates a folder or an empty file by its UTF-16 path, as another program
// (the shell, the user) would.
bool MakeWide(const std::u16string& path, bool folder) {
#ifdef _WIN32
    const wchar_t* w = reinterpret_cast<const wchar_t*>(path.c_str());
    if (folder) return CreateDirectoryW(w, nullptr) != 0;
    HANDLE h = CreateFileW(w, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
#else
    std::string utf8;
    if (!plat::Utf16ToAnsiExact(path, &utf8)) return false;
    if (folder) return plat::CreateFolder(utf8);
    FILE* f = std::fopen(utf8.c_str(), "wb");
    return f && std::fclose(f) == 0;
#endif
}

std::string ReadThrough(const std::string& path) {
    std::string bytes;
    FILE* f = plat::OpenFile(path, "rb");
    if (!f) return "(cannot open)";
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<plat::FolderEntry> entries;
    std::vector<std::string> names;
    if (!plat::ListFolder(dir, &entries)) names.push_back("(cannot list)");
    for (const auto& e : entries) names.push_back(e.name + (e.isFolder ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

// What the engine does in an image folder, through the platform layer with
// the narrow path it carries: a purity folder, a transfer written to its
// temporary file and renamed, a side file and its keys, the listings, the
// lock file, the free space, and the deletions that leave nothing behind.
void ExerciseImageFolder(const std::string& dir) {
    SCOPED_TRACE(dir);
    ASSERT_TRUE(plat::PathExists(dir));
    int e = 0;
    const std::string sub = dir + Sep() + "sketchy";
    ASSERT_TRUE(plat::CreateFolder(sub, &e)) << e;
    const std::string temp = sub + Sep() + "wallhaven-9m3q1x.__t";
    const std::string image = sub + Sep() + "wallhaven-9m3q1x.jpg";
    const std::string side = sub + Sep() + "wallhaven-9m3q1x.vprop";
    FILE* f = plat::OpenFileChecked(temp, "wb", &e);
    ASSERT_NE(f, nullptr) << e;
    EXPECT_TRUE(plat::WriteAll(f, "\xFF\xD8\xFF\xE0", 4));
    EXPECT_TRUE(plat::FlushClose(f));
    EXPECT_TRUE(plat::MoveReplace(temp, image, &e)) << e;
    EXPECT_FALSE(plat::PathExists(temp));
    EXPECT_EQ(ReadThrough(image), "\xFF\xD8\xFF\xE0");

    f = plat::OpenFile(side, "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(plat::WriteAll(f, "\xFF\xFE", 2));
    EXPECT_TRUE(plat::CloseFile(f));
    EXPECT_TRUE(plat::SetProfileKey(side, u"Description", u"Text", u"Hi"));
    EXPECT_NE(ReadThrough(side).find(std::string("T\0e\0x\0t\0=\0H\0i\0", 14)), std::string::npos);

    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"sketchy/"}));
    EXPECT_EQ(NamesIn(sub), (std::vector<std::string>{"wallhaven-9m3q1x.jpg", "wallhaven-9m3q1x.vprop"}));
    std::vector<std::string> swept;
    EXPECT_TRUE(plat::ForEachFolderEntryEndingIn(
        sub, ".vprop", [&](const plat::FolderEntry& x) { swept.push_back(x.name); }));
    EXPECT_EQ(swept, (std::vector<std::string>{"wallhaven-9m3q1x.vprop"}));

    const std::string lockPath = dir + Sep() + "lumora.lock";
    {
        plat::FileLock lock;
        EXPECT_TRUE(lock.Take(lockPath, &e)) << e;
        EXPECT_TRUE(plat::FileLock::HeldByOther(lockPath));
    }
    EXPECT_FALSE(plat::FileLock::HeldByOther(lockPath));

    uint64_t available = 0, total = 0;
    EXPECT_TRUE(plat::FreeSpace(sub, &available, &total, &e)) << e;
    EXPECT_GT(total, 0u);

    for (const std::string& p : {image, side, lockPath})
        EXPECT_TRUE(plat::DeleteFileAt(p, &e)) << p << ": " << e;
    EXPECT_FALSE(plat::DeleteFileAt(image, &e));
    EXPECT_EQ(e, plat::kErrFileNotFound);
    EXPECT_EQ(NamesIn(sub), std::vector<std::string>());
}

class WidePathTest : public EngineFixture {};

// A folder whose name has letters the code page lacks gets a narrow path that
// names it (its short names under Windows) and every file operation works
// there; the box shows the name the user gave it.
TEST_F(WidePathTest, FoldersNamedInOtherScripts) {
    const std::u16string parent = plat::AnsiToUtf16(folder) + plat::AnsiToUtf16(Sep());
    const struct {
        const char* what;
        std::u16string name;
        bool inEveryCodePage;
    } rows[] = {
        {"Cyrillic and CJK", u"\u041E\u0431\u043E\u0438-\u58C1\u7EB8", false},
        {"a Polish user", u"\u0141ukasz", false},
        {"an emoji", u"Walls \U0001F304", false},
        {"three scripts and an emoji",
         u"\u041E\u0431\u043E\u0438 \u58C1\u7EB8 \u0141\u00F3d\u017A \U0001F600", false},
        {"Western letters", u"Caf\u00E9 Walls", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::u16string wide = parent + r.name;
        ASSERT_TRUE(MakeWide(wide, true));
        std::string narrow;
        const plat::NarrowForm form = plat::NarrowPathOf(wide, &narrow);
        ASSERT_NE(form, plat::NarrowForm::kNone);
#ifdef _WIN32
        if (GetACP() == 1252) {
            EXPECT_EQ(form, r.inEveryCodePage ? plat::NarrowForm::kSame : plat::NarrowForm::kShortNames);
        }
#else
        EXPECT_EQ(form, plat::NarrowForm::kSame);
#endif
        EXPECT_EQ(plat::DisplayPathOf(narrow), wide);
        ExerciseImageFolder(narrow);
    }
}

// A file another program named in another script is listed under a name
// that opens and deletes it (the engine's sweeps and cleaning go by the
// listing).
TEST_F(WidePathTest, ListedNamesOpenTheirFiles) {
    const std::u16string name = u"\u0421\u043D\u0438\u043C\u043E\u043A \u58C1\u7EB8.jpg";
    ASSERT_TRUE(MakeWide(plat::AnsiToUtf16(folder + Sep()) + name, false));
    std::vector<plat::FolderEntry> entries;
    ASSERT_TRUE(plat::ListFolder(folder, &entries));
    ASSERT_EQ(entries.size(), 1u);
    const std::string path = In({entries[0].name});
    EXPECT_EQ(ReadThrough(path), "") << entries[0].name;
    int e = 0;
    EXPECT_TRUE(plat::DeleteFileAt(path, &e)) << entries[0].name << ": " << e;
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>());
}

// A folder of about 250 characters (legal on Windows): image, temporary and
// side file paths of 265 and more work like short ones.
TEST_F(WidePathTest, DeepFolder) {
    std::string deep = folder;
    int e = 0;
    for (int level = 0; deep.size() < 250; ++level) {
        std::string part = "level" + std::to_string(level) + "-";
        part.resize(std::min<size_t>(40, 250 - deep.size()), 'x');
        if (part.size() < 8) part.resize(8, 'y');
        deep += Sep() + part;
        ASSERT_TRUE(plat::CreateFolder(deep, &e)) << deep.size() << ": " << e;
    }
    ASSERT_GE(deep.size(), 250u);
    EXPECT_GE((deep + Sep() + "sketchy" + Sep() + "wallhaven-9m3q1x.__t").size(), 265u);
    ExerciseImageFolder(deep);
}

// The form the system's wide functions take at any length.
TEST(LongPathForm, PrefixesDrivePathsAndShares) {
    const struct {
        std::u16string full, form;
    } rows[] = {
        {u"C:\\Users\\a\\Pictures", u"\\\\?\\C:\\Users\\a\\Pictures"},
        {u"z:\\tmp\\", u"\\\\?\\z:\\tmp\\"},
        {u"\\\\server\\share\\walls", u"\\\\?\\UNC\\server\\share\\walls"},
        {u"\\\\?\\C:\\already", u"\\\\?\\C:\\already"},
        {u"\\\\?\\UNC\\server\\share", u"\\\\?\\UNC\\server\\share"},
        {u"\\\\.\\pipe\\x", u"\\\\.\\pipe\\x"},
        {u"relative\\path", u"relative\\path"},
        {u"C:relative", u"C:relative"},
        {u"/home/user/walls", u"/home/user/walls"},
        {u"", u""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(plat::LongPathForm(r.full), r.form) << std::string(r.full.begin(), r.full.end());
}

}  // namespace
}  // namespace ef
