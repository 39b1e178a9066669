// Every failing file operation, one at a time: for each operation that
// changes the state of an image folder, the Nth call of the file-operations
// table fails, for N = 1, 2, ... until no call fails any more. After each
// run the list on disk is whole (the old or the new one), memory and disk
// agree, and after a restart no file is an orphan or a ghost, no side file
// is left without its image and no temporary file is left; at most the one
// image the failed call was writing or deleting a side file for lacks it.
// Some operations promise more after a failed call (their `failed` check).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "crash/crash_harness.h"
#include "support/read_file.h"

namespace crash {
namespace {

std::string In(const std::string& folder, const std::string& name) {
    std::string p = folder;
    AddBackslash(p);
    return p + name;
}

// The pick of a wallpaper follows this seed, so a failing run can be
// replayed: LUMORA_FAULT_SEED=N (default 1). Each run starts the sequence
// anew, so the Nth failing call meets the same state every time.
uint64_t FaultSeed() {
    const char* s = std::getenv("LUMORA_FAULT_SEED");
    return s && *s ? std::strtoull(s, nullptr, 10) : 1;
}

// Every failure message names the seed and how to replay it.
std::string SeedTrace(uint64_t seed) {
    return "seed " + std::to_string(seed) + " (replay: LUMORA_FAULT_SEED=" + std::to_string(seed) + ")";
}

// Failures reported so far in the running test.
int Failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// Every file below a folder: path -> bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) out[it->path().string()] = ReadFileBytes(it->path().string());
    return out;
}

// The folder as the operation found it.
struct Before {
    std::string list, paging;                  // the two state files' bytes
    std::map<std::string, std::string> files;  // every file below the folder
};

struct Operation {
    const char* what;
    // Brings the folder to the state before the operation (no faults).
    std::function<void(Rig&)> prepare;
    // The operation under test.
    std::function<void(Rig&)> run;
    // What the operation did when no call failed (an operation that does
    // nothing would pass every other check).
    std::function<::testing::AssertionResult(Rig&)> done;
    // What it promises when one of its calls failed, checked at once
    // (before any restart); none: the checks of every operation alone.
    std::function<::testing::AssertionResult(Rig&, const Before&)> failed;
    // What the same operation, run again with no fault, leaves.
    std::function<::testing::AssertionResult(Rig&, const Before&)> again;
};

::testing::AssertionResult RecordCount(Rig& rig, size_t expected) {
    const size_t n = rig.Records().size();
    if (n == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << n << " records, expected " << expected << ":\n"
                                         << Describe(rig.Records());
}

// The list file alone (not its journal) names exactly the records in memory.
::testing::AssertionResult ListFileNamesMemory(Rig& rig) {
    std::string bytes;
    if (!ReadFileBytes(In(rig.home, statefmt::kListName), &bytes))
        return ::testing::AssertionFailure() << "no list file";
    statefmt::DecodedList list;
    statefmt::DecodeList(bytes.data(), bytes.size(), CFolderGate(rig.home), &list);
    std::set<std::string> listed;
    for (const CFileData& d : list.records) listed.insert(d.Path);
    if (listed == rig.Records()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the list file names:\n"
                                         << Describe(listed) << "memory holds:\n"
                                         << Describe(rig.Records());
}

// A whole list write: the list file names memory's records, the journal is
// folded in, and nothing is left for a later save.
::testing::AssertionResult ListWritten(Rig& rig) {
    ::testing::AssertionResult named = ListFileNamesMemory(rig);
    if (!named) return named;
    if (std::filesystem::exists(In(rig.home, statefmt::kJournalName)))
        return ::testing::AssertionFailure() << "the journal is still there after a whole write";
    if (rig.engine->ForTesting().CacheList().SaveDue(ListSave::kIfChanged))
        return ::testing::AssertionFailure() << "the list was written, yet a later save would write it again";
    return ::testing::AssertionSuccess();
}

// The paging state on disk says feed 0 is at page 7.
::testing::AssertionResult PagingSaysPage7(Rig& rig) {
    const std::string bytes = ReadFileBytes(In(rig.home, statefmt::kPagingName));
    statefmt::DecodedPaging paging;
    statefmt::DecodePaging(bytes.data(), bytes.size(), &paging);
    if (paging.ok && !paging.entries.empty() && paging.entries[0].page == 7)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "paging state on disk: " << bytes;
}

bool IsTemp(const std::string& path) {
    return EndsWith(path, ".__t");
}

// No "__t" file below the folder, read as it is now (a restart would clean
// them itself and hide a clean-up that left them).
::testing::AssertionResult NoTempFile(Rig& rig) {
    for (const auto& f : FilesBelow(rig.home))
        if (IsTemp(f.first)) return ::testing::AssertionFailure() << "temporary file left: " << f.first;
    return ::testing::AssertionSuccess();
}

// Every file but the "__t" ones is as it was, byte for byte, and no file is
// new.
::testing::AssertionResult OnlyTempsTouched(Rig& rig, const Before& before) {
    const std::map<std::string, std::string> now = FilesBelow(rig.home);
    for (const auto& f : before.files) {
        if (IsTemp(f.first)) continue;
        const auto it = now.find(f.first);
        if (it == now.end()) return ::testing::AssertionFailure() << "deleted: " << f.first;
        if (it->second != f.second) return ::testing::AssertionFailure() << "changed: " << f.first;
    }
    for (const auto& f : now)
        if (!before.files.count(f.first)) return ::testing::AssertionFailure() << "new file: " << f.first;
    return ::testing::AssertionSuccess();
}

// A cache of three files from an earlier run, written as a list.
void EarlierRun(Rig& rig) {
    rig.AddFeed("c", 6);
    rig.Start();
    for (int i = 0; i < 3; ++i) rig.Download();
    {
        MutexLock held(rig.engine->StateLockForTest());
        rig.engine->SaveFileList(ListSave::kNow);
    }
}

const Operation kOperations[] = {
    {"recording a download",
     [](Rig& rig) {
         EarlierRun(rig);
         rig.engine->ForTesting().Settings().MaxLocal = 10;
     },
     [](Rig& rig) { rig.Download(); }, [](Rig& rig) { return RecordCount(rig, 4); }, nullptr, nullptr},
    {"an eviction",
     [](Rig& rig) {
         EarlierRun(rig);
         rig.ShowOldest();
     },
     [](Rig& rig) {
         MutexLock data(rig.engine->StateLockForTest());
         MutexLock shown(rig.engine->ShownLockForTest());
         rig.engine->CleanDispFiles(1);
     },
     [](Rig& rig) {
         if (rig.Records().count(rig.shown))
             return ::testing::AssertionFailure() << "not evicted: " << rig.shown;
         return RecordCount(rig, 2);
     },
     nullptr, nullptr},
    {"a download that evicts first",
     [](Rig& rig) {
         EarlierRun(rig);
         rig.ShowOldest();
     },
     [](Rig& rig) { rig.Download(); },
     [](Rig& rig) {
         // The shown file made room for a new one.
         if (rig.Records().count(rig.shown))
             return ::testing::AssertionFailure() << "not evicted: " << rig.shown;
         return RecordCount(rig, 3);
     },
     nullptr, nullptr},
    {"a list write",
     [](Rig& rig) {
         EarlierRun(rig);
         rig.engine->ForTesting().Settings().MaxLocal = 10;
         rig.Download();
     },
     [](Rig& rig) {
         MutexLock held(rig.engine->StateLockForTest());
         rig.engine->SaveFileList(ListSave::kNow);
     },
     [](Rig& rig) {
         ::testing::AssertionResult count = RecordCount(rig, 4);
         return count ? ListWritten(rig) : count;
     },
     // The old list stays as it was, and memory keeps the new record with
     // a save still due, so a later save writes it; or the new list is in
     // place already (the journal's deletion after it failed).
     [](Rig& rig, const Before& before) {
         if (ReadFileBytes(In(rig.home, statefmt::kListName)) != before.list) return ListFileNamesMemory(rig);
         ::testing::AssertionResult count = RecordCount(rig, 4);
         if (!count) return count;
         if (!rig.engine->ForTesting().CacheList().SaveDue(ListSave::kIfChanged))
             return ::testing::AssertionFailure()
                    << "the list write failed, yet no later save would write it";
         return ::testing::AssertionSuccess();
     },
     [](Rig& rig, const Before&) { return ListFileNamesMemory(rig); }},
    {"a paging write",
     [](Rig& rig) {
         EarlierRun(rig);
         {
             MutexLock held(rig.engine->StateLockForTest());
             rig.engine->WritePagingState();
         }
         rig.engine->ForTesting().Feeds()[0].Page = 7;
     },
     [](Rig& rig) {
         MutexLock held(rig.engine->StateLockForTest());
         rig.engine->WritePagingState();
     },
     PagingSaysPage7,
     // A write that failed leaves the old paging state as it was.
     [](Rig& rig, const Before& before) {
         if (ReadFileBytes(In(rig.home, statefmt::kPagingName)) == before.paging)
             return ::testing::AssertionSuccess();
         return ::testing::AssertionFailure() << "the paging state changed although its write failed: "
                                              << ReadFileBytes(In(rig.home, statefmt::kPagingName));
     },
     [](Rig& rig, const Before&) { return PagingSaysPage7(rig); }},
    {"ClearCache",
     [](Rig& rig) {
         EarlierRun(rig);
         {
             MutexLock held(rig.engine->StateLockForTest());
             rig.engine->WritePagingState();
         }
     },
     [](Rig& rig) { rig.engine->ClearCache(rig.settings.ImgFolder); },
     [](Rig& rig) { return RecordCount(rig, 0); }, nullptr, nullptr},
    {"the stale-temp clean-up",
     [](Rig& rig) {
         EarlierRun(rig);
         // Left by a crash: a transfer in each purity folder, a list write.
         for (const char* name : {"sfw", "sketchy"}) {
             std::filesystem::create_directories(std::filesystem::path(In(rig.settings.ImgFolder, name)));
             std::FILE* f = std::fopen(
                 In(rig.settings.ImgFolder, name).append(1, plat::kPathSep).append("x.__t").c_str(), "wb");
             ASSERT_NE(f, nullptr);
             std::fclose(f);
         }
         std::FILE* f = std::fopen(In(rig.settings.ImgFolder, "vdt_vd_files.__t").c_str(), "wb");
         ASSERT_NE(f, nullptr);
         std::fclose(f);
         // Every other kind of file the clean-up must leave: the paging
         // state beside the list, images and their side files.
         MutexLock held(rig.engine->StateLockForTest());
         rig.engine->WritePagingState();
     },
     [](Rig& rig) {
         MutexLock held(rig.engine->StateLockForTest());
         rig.engine->RemoveStaleTempFiles();
     },
     NoTempFile,
     // A failed clean-up touched no other file, and the next clean-up (of
     // the same engine, no restart) removes what it left.
     [](Rig& rig, const Before& before) {
         ::testing::AssertionResult untouched = OnlyTempsTouched(rig, before);
         if (!untouched) return untouched;
         {
             MutexLock held(rig.engine->StateLockForTest());
             rig.engine->RemoveStaleTempFiles();
         }
         ::testing::AssertionResult none = NoTempFile(rig);
         return none ? OnlyTempsTouched(rig, before) : none;
     },
     [](Rig& rig, const Before& before) {
         ::testing::AssertionResult none = NoTempFile(rig);
         return none ? OnlyTempsTouched(rig, before) : none;
     }},
    {"a folder change",
     [](Rig& rig) {
         EarlierRun(rig);
         // The other folder has a cache of its own.
         std::string other = rig.settings.ImgFolder + "_b";
         std::error_code ec;
         std::filesystem::remove_all(std::filesystem::path(other), ec);
         std::filesystem::create_directories(std::filesystem::path(other));
         Rig second(other);
         EarlierRun(second);
     },
     [](Rig& rig) {
         rig.settings.ImgFolder = rig.home + "_b";
         // Room in the new folder, whose own cache holds three files already.
         rig.engine->ForTesting().Settings().MaxLocal = 10;
         {
             MutexLock held(rig.engine->StateLockForTest());
             rig.engine->FileListReady();
         }
         rig.Download();
     },
     [](Rig& rig) {
         // The new folder's three and one download into it.
         for (const std::string& p : rig.Records())
             if (p.compare(0, rig.home.size() + 2, rig.home + "_b") != 0)
                 return ::testing::AssertionFailure() << "a record outside the new folder: " << p;
         return RecordCount(rig, 4);
     },
     nullptr, nullptr},
};

TEST(FaultLoop, EveryFailingCallOfEveryOperation) {
    const uint64_t seed = FaultSeed();
    SCOPED_TRACE(SeedTrace(seed));
    int tried = 0;
    for (const Operation& op : kOperations) {
        SCOPED_TRACE(op.what);
        const int failuresBefore = Failures();
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE("failing call " + std::to_string(n));
            const std::string folder = OwnFolder("lumora_fault_");
            std::string list = In(folder, statefmt::kListName), paging = In(folder, statefmt::kPagingName);
            Rig rig(folder);
            rig.engine->ForTesting().SeedPicks(seed);
            op.prepare(rig);
            Before before;
            before.list = ReadFileBytes(list);
            before.paging = ReadFileBytes(paging);
            before.files = FilesBelow(folder);
            const std::string& listBefore = before.list;
            const std::string& pagingBefore = before.paging;
            EXPECT_TRUE(SideFilesLackedAtMost(folder, 0)) << "prepared with no call failing";
            bool fired;
            {
                InjectorScope faults(n, 0);
                op.run(rig);
                fired = Injector::fired;
            }
            if (!fired) {
                EXPECT_TRUE(op.done(rig)) << "with no call failing";
            } else if (op.failed) {
                EXPECT_TRUE(op.failed(rig, before)) << "after the failed call";
            }
            // The list on disk is the old one or a whole new one; so is the
            // paging state.
            const std::string listAfter = ReadFileBytes(list);
            if (listAfter != listBefore) {
                EXPECT_TRUE(ListFileIsWhole(folder));
            }
            const std::string pagingAfter = ReadFileBytes(paging);
            if (pagingAfter != pagingBefore && !pagingAfter.empty()) {
                EXPECT_EQ(pagingAfter.compare(0, 18, "[Lumora Paging v1]"), 0);
            }
            // Memory and disk agree: a restart finds what memory holds, and
            // the files on disk are the records.
            const std::string current = rig.engine->ForTesting().Settings().ImgFolder;
            // A side file is written after its image has its name and
            // deleted before the image: a failed call between the two
            // leaves that one image without it, a run with no failing call
            // none.
            const std::set<std::string> lacking = ImagesWithoutSideFile(current);
            EXPECT_LE(lacking.size(), fired ? 1u : 0u) << "images without their whole side file:\n"
                                                       << Describe(lacking);
            bool ready;
            {
                MutexLock held(rig.engine->StateLockForTest());
                ready = rig.engine->FileListReady();
            }
            if (ready) {
                EXPECT_EQ(Describe(RecordsAfterRestart(current)), Describe(rig.Records()));
            }
            EXPECT_TRUE(DiskAgreesWithList(current));
            if (current != folder) {
                EXPECT_TRUE(DiskAgreesWithList(folder));
            }
            // And once the fault is gone, the same operation goes through;
            // it loses no other side file.
            op.run(rig);
            if (op.again) {
                EXPECT_TRUE(op.again(rig, before)) << "run again with no call failing";
            }
            EXPECT_TRUE(DiskAgreesWithList(current));
            for (const std::string& image : ImagesWithoutSideFile(current)) {
                EXPECT_TRUE(lacking.count(image))
                    << "side file lost by a run with no call failing: " << image;
            }
            ++tried;
            std::error_code ec;
            const bool failed = Failures() != failuresBefore;
            if (!failed) {
                std::filesystem::remove_all(std::filesystem::path(folder), ec);
                std::filesystem::remove_all(std::filesystem::path(folder + "_b"), ec);
            }
            if (!fired || failed) break;
        }
        if (Failures() == failuresBefore) {
            EXPECT_GT(n, 2) << "the operation made fewer than two file calls";
        }
        std::printf("[ fault loop ] %s: %d failing calls tried\n", op.what, n - 1);
    }
    std::printf("[ fault loop ] %d runs in all (seed %llu)\n", tried, static_cast<unsigned long long>(seed));
}

// A full disk that shows only when the image file is closed (its last bytes
// sat in the runtime's buffer until then): the transfer fails, no file stays
// and nothing is recorded; the wallpaper stays for a later try, which works.
TEST(FaultLoop, FullDiskShownOnlyAtTheImageClose) {
    const uint64_t seed = FaultSeed();
    SCOPED_TRACE(SeedTrace(seed));
    const std::string folder = OwnFolder("lumora_close_");
    Rig rig(folder, 10);
    rig.engine->ForTesting().SeedPicks(seed);
    rig.AddFeed("z", 1);
    rig.Start();
    plat::FileOps full = plat::RealFileOps();
    full.close = [](FILE* f) {
        std::fclose(f);
        return false;
    };
    plat::SetFileOpsForTest(&full);
    rig.Download();
    plat::SetFileOpsForTest(nullptr);
    EXPECT_EQ(Describe(rig.Records()), "");
    EXPECT_TRUE(DiskAgreesWithList(folder));
    EXPECT_EQ(ReadDisk(folder).images.size(), 0u) << Describe(ReadDisk(folder).images);
    ASSERT_EQ(rig.engine->ForTesting().Feeds()[0].Items.GetSize(), 1);

    rig.Download();
    EXPECT_EQ(rig.Records().size(), 1u);
    EXPECT_TRUE(DiskAgreesWithList(folder));
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(folder), ec);
}

}  // namespace
}  // namespace crash
