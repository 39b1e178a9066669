// Shown-file reports, eviction, clearing a cache, and the status rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "engine/state_format.h"
#include "engine/worker.h"
#include "support/file_fixture.h"

namespace ef {
namespace {

class CleaningTest : public EngineFixture {
  protected:
    // Creates a cached image (and its side file when asked) and records it.
    std::string Cache(const std::string& sub, const std::string& name, int feed = 0, bool side = true) {
        std::filesystem::create_directories(std::filesystem::path(In({sub})));
        std::string path = In({sub, name});
        WriteBytes(path, "image");
        if (side) WriteBytes(SidePathOf(path), "side");
        engine->ForTesting().CacheList().Records().AddTail(CFileData(path, "id-" + name, feed));
        return path;
    }
    // Returns the shown-file reports in list order, head first; the eviction tests rely on this
    // order to see which report is consumed next.
    std::vector<std::string> Shown() {
        std::vector<std::string> out;
        for (const CFileData& d : engine->ForTesting().ShownFiles()) out.push_back(d.Path);
        return out;
    }
    void Evict(int count) {
        // Takes the state lock and then the shown lock, the same order the concurrent test uses
        // around CleanDispFiles, so each eviction runs as it would inside a pass.
        MutexLock data(engine->StateLockForTest());  // as a pass holds them
        MutexLock shown(engine->ShownLockForTest());
        engine->CleanDispFiles(count);
    }
};

// A repeated report, compared without case, drops the earlier entry and appends the new spelling
// at the tail. In the first row, "A.JPG" removes "a.jpg" and lands after "b.jpg", giving {b.jpg,
// A.JPG}.
TEST_F(CleaningTest, ReportsMoveToTheTailOnce) {
    struct Row {
        std::vector<const char*> reports;
        std::vector<std::string> expected;
    } rows[] = {
        {{"a.jpg", "b.jpg", "A.JPG"}, {"b.jpg", "A.JPG"}},
        {{"a.jpg", "b.jpg", "c.jpg", "b.jpg"}, {"a.jpg", "c.jpg", "b.jpg"}},
        {{"a.jpg", "a.jpg", "a.jpg"}, {"a.jpg"}},
        {{"", "a.jpg", nullptr}, {"a.jpg"}},  // empty and null reports record nothing
    };
    for (const Row& r : rows) {
        // Each row starts from an empty shown list, so rows cannot see each other's reports.
        engine->ForTesting().ShownFiles().RemoveAll();
        for (const char* p : r.reports) engine->OnFileDisplayed(p);
        EXPECT_EQ(Shown(), r.expected);
    }
}

// A non-empty report raises m_downloadRequest to 1 and signals m_wakeEvent; an empty report
// changes neither.
TEST_F(CleaningTest, ReportWakesTheWorker) {
    auto worker = std::make_shared<CLumoraThread>();
    worker->m_engine = engine.get();
    // Installs the worker so OnFileDisplayed can reach it; the reset at the end drops the engine's
    // reference before the local worker goes out of scope.
    engine->ForTesting().Thread() = worker;
    engine->OnFileDisplayed("");
    EXPECT_EQ(worker->m_downloadRequest.load(), 0);
    // TryTake takes the signal when one is pending, so false here shows that the empty report
    // signalled nothing.
    EXPECT_FALSE(worker->m_wakeEvent.TryTake());
    engine->OnFileDisplayed("x.jpg");  // any path, cached or not
    EXPECT_EQ(worker->m_downloadRequest.load(), 1);
    EXPECT_TRUE(worker->m_wakeEvent.TryTake());
    engine->ForTesting().Thread().reset();
}

TEST_F(CleaningTest, ReportsFromAnotherThreadWhileEvicting) {
    // The host reports while the worker consumes: no report may be lost.
    for (int i = 0; i < 200; ++i) Cache("sfw", std::to_string(i) + ".jpg", 0, false);
    std::atomic<bool> hostDone{false};
    std::thread host([&] {
        for (int i = 0; i < 200; ++i)
            engine->OnFileDisplayed(In({"sfw", std::to_string(i) + ".jpg"}).c_str());
        hostDone = true;
    });
    // Each turn evicts at most one report under both locks while the host thread keeps appending,
    // so reports and evictions interleave.
    for (;;) {
        bool finished = hostDone.load();  // read before the step, so a last report is still seen
        MutexLock data(engine->StateLockForTest());
        MutexLock g(engine->ShownLockForTest());
        engine->CleanDispFiles(1);
        if (finished && engine->ForTesting().ShownFiles().IsEmpty()) break;
    }
    host.join();
    // An empty record list shows that all 200 reports were consumed and that each one deleted its
    // record.
    EXPECT_EQ(engine->ForTesting().CacheList().Records().GetCount(), 0);
    EXPECT_TRUE(engine->ForTesting().ShownFiles().IsEmpty());
}

// Each row injects one deletion error for the reported image and checks the record list, the dirty
// flag, the log line and the shown list.
TEST_F(CleaningTest, EvictionOutcomes) {
    struct Row {
        const char* what;
        int injected;  // 0: the real deletion
        bool removed;
        const char* line;  // %s = path
    } rows[] = {
        {"deleted", 0, true, "CleanDispFiles: Removed %s"},
        {"already gone", plat::kErrFileNotFound, true, "CleanDispFiles: Removed %s"},
        {"locked", plat::kErrSharingViolation, false, "CleanDispFiles: Unable to Remove %s, error 32"},
        {"denied", plat::kErrAccessDenied, false, "CleanDispFiles: Unable to Remove %s, error 5"},
        // The user deleted the purity folder: the file is gone with it.
        {"folder gone", plat::kErrPathNotFound, true, "CleanDispFiles: Removed %s"},
    };
    // Not-found and path-not-found count as removed, because the file is already gone; a sharing
    // violation or a denied access keeps the record, and the log carries the injected code (32 or
    // 5).
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts with just the keep.jpg and a.jpg records.
        engine->ForTesting().CacheList().Records().RemoveAll();
        std::string keep = Cache("sfw", "keep.jpg");
        std::string path = Cache("sfw", "a.jpg");
        engine->OnFileDisplayed(path.c_str());
        // Clears the dirty flag so that the check below sees only this eviction: 1 when the record
        // went, 0 when it stayed.
        engine->ForTesting().CacheList().SetDirty(0);
        FaultyFiles faults;
        int injected = r.injected;
        // Returning true makes the deletion of p fail with *e; returning false lets the real
        // deletion run. Only the reported image fails, and only in rows with a nonzero code.
        faults.failDelete = [&](const std::string& p, int* e) {
            if (injected == 0 || p != path) return false;
            *e = injected;
            return true;
        };
        // Clears the log so the single expected line is compared against this eviction's output
        // alone.
        Log::Clear();
        {
            FaultScope scope(faults);
            Evict(1);
        }
        std::vector<std::string> expected{keep};
        if (!r.removed) expected.push_back(path);
        EXPECT_EQ(Paths(), expected);
        EXPECT_EQ(engine->ForTesting().CacheList().Dirty(), r.removed ? 1 : 0);
        char line[1024];
        std::snprintf(line, sizeof line, r.line, path.c_str());
        EXPECT_EQ(Log::Lines(), std::vector<std::string>{line});
        EXPECT_TRUE(engine->ForTesting().ShownFiles().IsEmpty());  // the report is consumed either way
        // The side file goes with the image; the other file stays.
        if (r.injected == 0) {
            EXPECT_FALSE(FileExists(path));
            EXPECT_FALSE(FileExists(SidePathOf(path)));
        }
        EXPECT_TRUE(FileExists(keep));
        EXPECT_TRUE(FileExists(SidePathOf(keep)));
    }
}

// Reports are consumed head first and matched against records without case. A report naming no
// record is consumed without deleting anything. A count of 0 does nothing, and a count above the
// reports left stops when they run out.
TEST_F(CleaningTest, EvictionTakesReportsOldestFirst) {
    std::string a = Cache("sfw", "a.jpg"), b = Cache("sfw", "b.jpg"), c = Cache("sfw", "c.jpg");
    engine->OnFileDisplayed(In({"sfw", "B.JPG"}).c_str());
    engine->OnFileDisplayed(In({"elsewhere.jpg"}).c_str());  // not in the cache
    engine->OnFileDisplayed(a.c_str());
    engine->OnFileDisplayed(c.c_str());
    Evict(1);  // b (reported with another case)
    EXPECT_EQ(Paths(), (std::vector<std::string>{a, c}));
    Evict(1);  // the foreign report: consumed, nothing deleted
    EXPECT_EQ(Paths(), (std::vector<std::string>{a, c}));
    // After two steps, the reports for a and c remain.
    EXPECT_EQ(Shown().size(), 2u);
    Evict(0);  // nothing
    EXPECT_EQ(Shown().size(), 2u);
    Evict(5);  // more than there are: stops when the reports run out
    EXPECT_TRUE(Paths().empty());
    EXPECT_TRUE(Shown().empty());
    // Three "Removed" lines, for b, a and c; the foreign report adds none.
    EXPECT_EQ(Log::LinesStartingWith("CleanDispFiles: Removed").size(), 3u) << Log::Dump();
}

// DeleteLocalFile returns 1 and sets the error to 0 on success, or returns 0 with the platform
// error. The side file is the image path with its extension replaced by .vprop, so sfw/a.jpg takes
// sfw/a.vprop with it.
TEST_F(CleaningTest, DeleteLocalFileTakesTheSideFileAlong) {
    std::string img = Cache("sfw", "a.jpg");
    int error = -1;
    {
        MutexLock held(engine->StateLockForTest());
        // The state lock is held around each call, as it is for every other state call in these
        // tests.
        EXPECT_EQ(engine->DeleteLocalFile(img, &error), 1);
    }
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(FileExists(img));
    EXPECT_FALSE(FileExists(In({"sfw", "a.vprop"})));

    // Missing image: error 2, and a missing side file is no problem.
    {
        MutexLock held(engine->StateLockForTest());
        // The image was deleted just above, so this second call reports file-not-found even though
        // the side file is also gone.
        EXPECT_EQ(engine->DeleteLocalFile(img, &error), 0);
    }
    EXPECT_EQ(error, plat::kErrFileNotFound);
    // Missing folder: error 3.
    {
        MutexLock held(engine->StateLockForTest());
        // The folder "gone" was never created, so the error is path-not-found rather than
        // file-not-found.
        EXPECT_EQ(engine->DeleteLocalFile(In({"gone", "a.jpg"}), &error), 0);
    }
    EXPECT_EQ(error, plat::kErrPathNotFound);

    // A dot only in a folder name: the side file is the one beside the image,
    // never a file named after the folder one level up.
    std::filesystem::create_directories(std::filesystem::path(In({"a.d"})));
    // A decoy at the folder level: a.d with its extension dropped would give this path, and it
    // must survive.
    WriteBytes(In({"a.vprop"}), "not a side file of it");
    WriteBytes(In({"a.d", "noext"}), "image");
    WriteBytes(In({"a.d", "noext.vprop"}), "side");
    {
        MutexLock held(engine->StateLockForTest());
        // The error pointer may be left out.
        EXPECT_EQ(engine->DeleteLocalFile(In({"a.d", "noext"})), 1);
    }
    EXPECT_TRUE(FileExists(In({"a.vprop"})));
    EXPECT_FALSE(FileExists(In({"a.d", "noext.vprop"})));
}

// CleanLocalFiles works through the records in list order, one log line each. A record whose file
// is absent ("gone") counts as removed, a locked file keeps its record, and the dirty flag is set
// because the list changed.
TEST_F(CleaningTest, CleanLocalFilesKeepsWhatCannotBeDeleted) {
    std::string a = Cache("sfw", "a.jpg"), locked = Cache("sfw", "locked.jpg"), c = Cache("nsfw", "c.jpg");
    std::string gone = In({"sfw", "gone.jpg"});
    // This record has no file on disk behind it.
    engine->ForTesting().CacheList().Records().AddTail(CFileData(gone, "g", 0));
    FaultyFiles faults;
    faults.failDelete = [&](const std::string& p, int* e) {
        if (p != locked) return false;
        *e = plat::kErrSharingViolation;
        return true;
    };
    {
        FaultScope scope(faults);
        {
            MutexLock held(engine->StateLockForTest());
            engine->CleanLocalFiles();
        }
    }
    // Only the locked record is left; the missing and deleted ones are dropped.
    EXPECT_EQ(Paths(), std::vector<std::string>{locked});
    EXPECT_EQ(Log::Lines(), (std::vector<std::string>{
                                "CleanLocalFiles: Removed " + a,
                                "CleanLocalFiles: Unable to Remove " + locked + ", error 32",
                                "CleanLocalFiles: Removed " + c, "CleanLocalFiles: Removed " + gone}));
    EXPECT_EQ(engine->ForTesting().CacheList().Dirty(), 1);
    EXPECT_FALSE(FileExists(a));
    EXPECT_TRUE(FileExists(locked));
}

// A side file that cannot be deleted (the host reading it, say) keeps its
// image: a side file left alone would never be deleted by anything. The
// record stays, and a later try deletes both.
TEST_F(CleaningTest, ASideFileThatCannotBeDeletedKeepsItsImage) {
    // The same scenario runs once through eviction and once through a full clean; each row
    // supplies its own removal step and log prefix.
    struct Row {
        const char* what;
        std::function<void()> remove;
        const char* line;
    } rows[] = {
        {"an eviction", [&] { Evict(1); }, "CleanDispFiles: Unable to Remove "},
        {"a clean",
         [&] {
             MutexLock held(engine->StateLockForTest());
             engine->CleanLocalFiles();
         },
         "CleanLocalFiles: Unable to Remove "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string img = Cache("sfw", "a.jpg"), side = SidePathOf(img);
        FaultyFiles faults;
        // Only the side file fails; the image itself would delete without trouble.
        faults.failDelete = [&](const std::string& p, int* e) {
            if (p != side) return false;
            *e = plat::kErrSharingViolation;
            return true;
        };
        // The eviction row needs a report to consume; in the clean row it simply stays in the
        // shown list.
        engine->OnFileDisplayed(img.c_str());
        {
            FaultScope scope(faults);
            r.remove();
        }
        // Both files survive, so a failure on the side file stops the image being deleted as well.
        EXPECT_TRUE(FileExists(img));
        EXPECT_TRUE(FileExists(side));
        EXPECT_EQ(Paths(), std::vector<std::string>{img});
        // The log line names the image, not the side file, together with the side file's error
        // code.
        EXPECT_EQ(Log::LinesStartingWith(r.line + img + ", error 32").size(), 1u) << Log::Dump();

        // A second report is needed because the first eviction consumed the earlier one. Without
        // faults, this run deletes both files and the record.
        engine->OnFileDisplayed(img.c_str());
        r.remove();
        EXPECT_FALSE(FileExists(img));
        EXPECT_FALSE(FileExists(side));
        EXPECT_TRUE(Paths().empty());
    }
}

// The feeds get paging state and pooled items, two records are saved to the list file, and paging
// is written. The memory list is then emptied, so ClearCache can only find the files through the
// saved list.
TEST_F(CleaningTest, ClearCacheResetsEverything) {
    AddFeeds(2);
    for (int i = 0; i < 2; ++i) {
        CLumoraFeed& f = engine->ForTesting().Feeds()[i];
        f.Seed = "seed";
        f.Page = 4;
        f.LastPage = 9;
        f.Retries = 2;
        // Only feed 0 is enabled; the flags must survive the clear unchanged.
        f.Flg = i == 0 ? CLumoraFeed::kEnabled : 0;
        CLumoraItem it;
        it.Id = "pooled" + std::to_string(i);
        f.Items.Add(it);
    }
    std::string a = Cache("sfw", "a.jpg"), b = Cache("sketchy", "b.png", 1);
    {
        MutexLock held(engine->StateLockForTest());
        engine->SaveFileList(ListSave::kAlways);
        engine->WritePagingState();
    }
    engine->ForTesting().CacheList().Records().RemoveAll();  // the clean works from the file
    {
        MutexLock held(engine->StateLockForTest());
        // Rebuilds the id map from the now empty record list.
        engine->RebuildIdMap();
    }
    // A nonzero last time, so its reset to kOleDate2000 below is visible.
    engine->ForTesting().CacheList().LastTime().m_dt = 45000.25;
    engine->OnFileDisplayed(a.c_str());
    // The generation is captured so the test can check that ClearCache changes it.
    uint32_t generation = engine->ForTesting().Generation();

    engine->ClearCache(folder);

    EXPECT_FALSE(FileExists(a));
    EXPECT_FALSE(FileExists(b));
    EXPECT_FALSE(FileExists(SidePathOf(a)));
    EXPECT_FALSE(FileExists(PagingPath()));
    // The rewritten list holds the v3 header, a record count of 0, a found count of 0 and the
    // kOleDate2000 date, with CRLF line ends.
    EXPECT_EQ(Show(ReadBytes(ListPath())),
              Show("[Veduta Lumora List v3]\r\n0\r\n0\r\n" + plat::OleDateToText(kOleDate2000) + "\r\n"));
    for (int i = 0; i < 2; ++i) {
        const CLumoraFeed& f = engine->ForTesting().Feeds()[i];
        EXPECT_TRUE(f.Items.IsEmpty());
        EXPECT_EQ(f.Seed, "");
        EXPECT_EQ(f.Page, 0);
        EXPECT_EQ(f.LastPage, 0);
        // Retries and Flg are kept, while Seed, Page, LastPage and Items are reset.
        EXPECT_EQ(f.Retries, 2);
        EXPECT_EQ(f.Flg, i == 0 ? CLumoraFeed::kEnabled : 0);
    }
    EXPECT_TRUE(engine->ForTesting().Ids().empty());
    EXPECT_TRUE(engine->ForTesting().CacheList().Records().IsEmpty());
    EXPECT_EQ(engine->ForTesting().CacheList().LastTime().m_dt, kOleDate2000);
    EXPECT_NE(engine->ForTesting().Generation(), generation);
    EXPECT_EQ(Shown(), std::vector<std::string>{a});  // reports are left alone
}

// An empty folder name makes ClearCache do nothing at all: no deletion, no state change, no list
// file and no log line.
TEST_F(CleaningTest, ClearCacheWithEmptyFolderChangesNothing) {
    AddFeeds(1);
    engine->ForTesting().Feeds()[0].Page = 3;
    std::string a = Cache("sfw", "a.jpg");
    engine->ForTesting().Ids().insert("id-a.jpg");
    uint32_t generation = engine->ForTesting().Generation();
    engine->ClearCache("");
    EXPECT_TRUE(FileExists(a));
    EXPECT_EQ(Paths(), std::vector<std::string>{a});
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Page, 3);
    EXPECT_EQ(engine->ForTesting().Ids().size(), 1u);
    EXPECT_EQ(engine->ForTesting().Generation(), generation);
    EXPECT_FALSE(FileExists(ListPath()));
    EXPECT_TRUE(Log::Lines().empty());
}

// With no list file there is nothing to delete. Paging is still removed and an empty list is
// written, and files in the folder that are not listed stay.
TEST_F(CleaningTest, ClearCacheWithoutListWritesEmptyListAndDropsPaging) {
    AddFeeds(1);
    {
        MutexLock held(engine->StateLockForTest());
        engine->WritePagingState();
    }
    WriteBytes(In({"unlisted.jpg"}), "user's own file");
    engine->ClearCache(folder);
    EXPECT_TRUE(FileExists(In({"unlisted.jpg"})));  // never named by a list: never deleted
    EXPECT_FALSE(FileExists(PagingPath()));
    EXPECT_EQ(ReadBytes(ListPath()),
              "[Veduta Lumora List v3]\r\n0\r\n0\r\n" + plat::OleDateToText(kOleDate2000) + "\r\n");
}

// Two records point outside the folder: an absolute path in the parent, and one that climbs out
// with "..". Both must be dropped when the list is read back.
TEST_F(CleaningTest, ClearCacheKeepsFailedRecordsAndNeverLeavesTheFolder) {
    namespace fs = std::filesystem;
    std::string parent = fs::path(folder).parent_path().string();
    // The victim name takes the fixture's address modulo 100000, so runs sharing the parent folder
    // are unlikely to collide. The victim is removed at the end.
    std::string victim = parent + Sep() + "lumora_ef_victim_" +
                         std::to_string(reinterpret_cast<uintptr_t>(this) % 100000) + ".jpg";
    WriteBytes(victim, "precious");
    WriteBytes(SidePathOf(victim), "precious too");
    std::string a = Cache("sfw", "a.jpg"), locked = Cache("sfw", "locked.jpg");
    engine->ForTesting().CacheList().Records().AddTail(CFileData(victim, "v", 0));
    engine->ForTesting().CacheList().Records().AddTail(
        CFileData(In({"sfw", "..", "..", fs::path(victim).filename().string()}), "w", 0));
    {
        MutexLock held(engine->StateLockForTest());
        engine->SaveFileList(ListSave::kAlways);
    }
    FaultyFiles faults;
    faults.failDelete = [&](const std::string& p, int* e) {
        if (p != locked) return false;
        *e = plat::kErrSharingViolation;
        return true;
    };
    {
        FaultScope scope(faults);
        // No state lock is taken here; ClearCache is called without it, just as in the other
        // ClearCache tests.
        engine->ClearCache(folder);
    }
    EXPECT_TRUE(FileExists(victim));
    EXPECT_TRUE(FileExists(SidePathOf(victim)));
    // Every path the engine deleted through the fault hook lies inside the folder.
    for (const std::string& d : faults.deleted) EXPECT_TRUE(PathInsideFolder(d, folder)) << d;
    EXPECT_EQ(Log::LinesStartingWith("ReadLocalFileList: record outside the folder dropped").size(), 2u)
        << Log::Dump();
    EXPECT_TRUE(Log::Has("CleanLocalFiles: Unable to Remove " + locked + ", error 32")) << Log::Dump();
    // The new list holds only the record whose deletion failed.
    EXPECT_EQ(ReadBytes(ListPath()),
              Crlf("[Veduta Lumora List v3]\n1\n0\n" + plat::OleDateToText(kOleDate2000) +
                   "\nid-locked.jpg\n" + locked + "\n0\n"));
    EXPECT_EQ(Paths(), std::vector<std::string>{locked});
    std::error_code ec;
    fs::remove(fs::path(victim), ec);
    fs::remove(fs::path(SidePathOf(victim)), ec);
}

// Clearing another folder deletes that folder's listed files and paging and rewrites its list
// empty. The engine's own records, ids and dirty flag are kept, but feed paging is reset anyway.
TEST_F(CleaningTest, ClearCacheOfAnotherFolderKeepsTheImageFolderList) {
    // The Local Cache dialog may clean a folder typed but not yet confirmed.
    std::string mine = Cache("sfw", "mine.jpg");
    engine->ForTesting().Ids().insert("id-mine.jpg");
    engine->ForTesting().CacheList().SetDirty(1);
    std::string other = In({"other"});
    std::filesystem::create_directories(std::filesystem::path(other + Sep() + "sfw"));
    std::string theirs = other + Sep() + "sfw" + Sep() + "theirs.jpg";
    WriteBytes(theirs, "x");
    // These are the list and paging file names that ClearCache looks for in the other folder.
    WriteBytes(other + Sep() + "vdt_vd_paging.lst", "[Lumora Paging v1]\r\n0\r\n");
    WriteBytes(other + Sep() + "vdt_vd_files.lst",
               Crlf("[Veduta Lumora List v3]\n1\n0\n\nT\n" + theirs + "\n0\n"));
    AddFeeds(1);
    engine->ForTesting().Feeds()[0].Page = 5;

    engine->ClearCache(other);

    EXPECT_FALSE(FileExists(theirs));
    EXPECT_TRUE(FileExists(mine));
    EXPECT_FALSE(FileExists(other + Sep() + "vdt_vd_paging.lst"));
    EXPECT_EQ(ReadBytes(other + Sep() + "vdt_vd_files.lst"),
              "[Veduta Lumora List v3]\r\n0\r\n0\r\n" + plat::OleDateToText(kOleDate2000) + "\r\n");
    EXPECT_EQ(Paths(), std::vector<std::string>{mine});
    EXPECT_EQ(engine->ForTesting().CacheList().Dirty(), 1);
    EXPECT_EQ(engine->ForTesting().Ids().count("id-mine.jpg"), 1u);
    EXPECT_EQ(engine->ForTesting().Feeds()[0].Page, 0);  // paging restarts all the same
}

// ClearCache waits on the state lock: while a pass holds it, nothing is deleted. Once the lock is
// released, the clear finishes.
TEST_F(CleaningTest, ClearCacheWaitsForAPassHoldingTheData) {
    std::string a = Cache("sfw", "a.jpg");
    {
        MutexLock held(engine->StateLockForTest());
        engine->SaveFileList(ListSave::kAlways);
    }
    std::atomic<bool> done{false};
    // A unique_lock on the state mutex stands in for a pass that is running.
    std::unique_lock<Mutex> pass(engine->StateLockForTest());  // a pass is deciding
    std::thread host([&] {
        engine->ClearCache(folder);
        done = true;
    });
    // The pass may still use its data: nothing changed under it.
    for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(Paths(), std::vector<std::string>{a});
    pass.unlock();
    host.join();
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(FileExists(a));
}

// GetCacheStatus appends name and value rows to the vectors it is given and reads only the files
// in the folder it is passed.
class CacheStatusTest : public EngineFixture {
  protected:
    std::vector<std::pair<std::string, std::string>> Rows(const std::string& f) {
        // The row given up front shows that GetCacheStatus appends rather than replaces; the loop
        // skips it by starting at index 1.
        std::vector<std::string> names{"Sychronization status:"}, values{""};
        engine->GetCacheStatus(f, names, values);
        // Names and values must grow in step, or the rows would pair up wrongly.
        EXPECT_EQ(names.size(), values.size());
        std::vector<std::pair<std::string, std::string>> out;
        // The free-space row depends on the machine: its own test below.
        for (size_t i = 1; i < names.size() && i < values.size(); ++i)
            if (names[i] != "Free space:") out.emplace_back(names[i], values[i]);
        return out;
    }
};

// The user sees why no picture arrives on a nearly full drive: the free space
// and the floor below which downloads wait (a few GB at most), for a folder
// that exists, with or without a list; none for a folder that does not.
TEST_F(CacheStatusTest, ShowsTheFreeSpaceAndTheFloorBelowWhichDownloadsWait) {
    const std::string missing = In({"absent"});
    // A folder that exists and one that does not; only the first gets a free-space row.
    for (const std::string& f : {folder, missing}) {
        std::vector<std::string> names, values;
        engine->GetCacheStatus(f, names, values);
        ASSERT_EQ(names.size(), values.size());
        auto row = std::find(names.begin(), names.end(), "Free space:");
        if (f == missing) {
            EXPECT_EQ(row, names.end()) << "a row for a folder that does not exist";
            continue;
        }
        ASSERT_NE(row, names.end());
        const std::string value = values[row - names.begin()];
        unsigned long long freeMb = 0, floorMb = 0;
        // The value must parse as two MB figures, and the floor must lie between 1024 and 4096 MB.
        ASSERT_EQ(std::sscanf(value.c_str(), "%llu MB; downloads wait below %llu MB", &freeMb, &floorMb), 2)
            << value;
        EXPECT_GE(floorMb, 1024u) << value;
        EXPECT_LE(floorMb, 4096u) << value;
    }
}

// The list holds its header, the record count, the found count and the date, then id, path and
// feed per record. The paging file holds its header and a feed count, then seed, page and last
// page per feed. A bad list header hides every row, paging included.
TEST_F(CacheStatusTest, Table) {
    typedef std::vector<std::pair<std::string, std::string>> R;
    std::string list12 = "[Veduta Lumora List v3]\n12\n0\n\n";
    for (int i = 0; i < 12; ++i) list12 += "id\n" + In({std::to_string(i) + ".jpg"}) + "\n0\n";
    // Of the two feeds, only the first (3 and 40) adds page rows; the second, with an empty seed
    // and zero pages, adds none.
    const std::string paging2 = "[Lumora Paging v1]\n2\nseed\n3\n40\n\n0\n0\n";
    struct Row {
        const char* what;
        const char* list;  // nullptr: no file
        const char* paging;
        R rows;
    } rows[] = {
        {"12 records, two feeds",
         list12.c_str(),
         paging2.c_str(),
         {{"Cached Files:", "12"}, {"Feeds Status:", ""}, {"Current Page:", "3"}, {"Last Page:", "40"}}},
        {"no list, paging present", nullptr, paging2.c_str(), {}},
        {"list with a wrong header", "[Veduta Lumora List V3]\n12\n0\n\n", paging2.c_str(), {}},
        {"no paging file", "[Veduta Lumora List v3]\n0\n0\n\n", nullptr, {{"Cached Files:", "0"}}},
        {"paging with a wrong header",
         "[Veduta Lumora List v3]\n0\n0\n\n",
         "[Lumora Paging v2]\n1\ns\n1\n2\n",
         {{"Cached Files:", "0"}}},
        {"v2 with files found",
         "[Veduta Lumora List v2]\n3\n250\n\n",
         "[Lumora Paging v1]\n0\n",
         {{"Cached Files:", "3"}, {"Total Files found:", "250"}, {"Feeds Status:", ""}}},
        {"v1, LF only, hex count",
         "[Veduta Lumora List]\n0x10\n0\n",
         "[Lumora Paging v1]\n3\na\n1\n2\nb\n7\n8\nc\n9\n",
         {{"Cached Files:", "16"},
          {"Feeds Status:", ""},
          {"Current Page:", "1"},
          {"Last Page:", "2"},
          {"Current Page:", "7"},
          {"Last Page:", "8"}}},
        {"huge and negative counts",
         "[Veduta Lumora List v3]\n99999999999999\n-5\n",
         "[Lumora Paging v1]\n-1\na\n1\n2\n",
         {{"Cached Files:", "2147483647"}, {"Feeds Status:", ""}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(ListPath()), ec);
        std::filesystem::remove(std::filesystem::path(PagingPath()), ec);
        // The list is written with CRLF line ends, while the paging file keeps LF only.
        if (r.list) WriteBytes(ListPath(), Crlf(r.list));
        if (r.paging) WriteBytes(PagingPath(), r.paging);
        EXPECT_EQ(Rows(folder), r.rows);
    }
}

// Records and paging that exist only in memory show nothing; the same data appears once it is
// saved.
TEST_F(CacheStatusTest, ShowsTheFilesNotTheMemory) {
    AddFeeds(1);
    engine->ForTesting().Feeds()[0].Page = 2;
    engine->ForTesting().Feeds()[0].LastPage = 5;
    engine->ForTesting().CacheList().Records().AddTail(CFileData(In({"a.jpg"}), "a", 0));
    EXPECT_TRUE(Rows(folder).empty());
    {
        MutexLock held(engine->StateLockForTest());
        engine->SaveFileList(ListSave::kAlways);
        engine->WritePagingState();
    }
    typedef std::vector<std::pair<std::string, std::string>> R;
    EXPECT_EQ(
        Rows(folder),
        (R{{"Cached Files:", "1"}, {"Feeds Status:", ""}, {"Current Page:", "2"}, {"Last Page:", "5"}}));
    // With a trailing separator the same files are found.
    EXPECT_EQ(Rows(folder + Sep()).size(), 4u);
}

// A list of more than 2,000 records is written whole only when its journal
// holds a sixteenth of them: the row counts what is cached, journal included.
TEST_F(CacheStatusTest, CountsTheJournalOfALongList) {
    {
        MutexLock held(engine->StateLockForTest());
        // The list is read before any record is added.
        engine->ReadLocalFileList();
    }
    std::filesystem::create_directories(std::filesystem::path(In({"sfw"})));
    for (int i = 0; i < 2100; ++i)
        engine->ForTesting().CacheList().Records().AddTail(
            CFileData(In({"sfw", std::to_string(i) + ".jpg"}), "id" + std::to_string(i), 0));
    engine->ForTesting().CacheList().SetDirty(1);
    {
        MutexLock held(engine->StateLockForTest());
        // kNow writes all 2,100 records to disk.
        ASSERT_TRUE(engine->SaveFileList(ListSave::kNow));
    }
    std::vector<std::string> added;
    for (int i = 0; i < 40; ++i) {
        const std::string p = In({"sfw", "new" + std::to_string(i) + ".jpg"});
        {
            MutexLock held(engine->StateLockForTest());
            // Each addition is journalled before its file exists, the way a download is recorded
            // ahead of its rename.
            ASSERT_TRUE(engine->RecordFileAdding(CFileData(p, "new" + std::to_string(i), 0)));
        }
        WriteBytes(p, "image");
        engine->ForTesting().CacheList().Records().AddTail(CFileData(p, "new" + std::to_string(i), 0));
        added.push_back(p);
    }
    engine->ForTesting().CacheList().SetDirty(1);
    {
        MutexLock held(engine->StateLockForTest());
        // With 40 journal entries against 2,100 records, below 2100/16 ≈ 131, kIfChanged leaves
        // the list on disk as it is and keeps the journal.
        ASSERT_TRUE(engine->SaveFileList(ListSave::kIfChanged));
    }
    ASSERT_TRUE(FileExists(In({statefmt::kJournalName})));  // the list on disk still says 2,100
    // 2,100 from the list plus 40 journal additions gives 2140.
    EXPECT_EQ(Rows(folder).at(0), (std::pair<std::string, std::string>{"Cached Files:", "2140"}));
    // A removal in the journal counts too, and so does a download whose
    // rename did not happen (its file is not there).
    {
        MutexLock held(engine->StateLockForTest());
        ASSERT_TRUE(engine->RecordFileRemoving(CFileData(added[0], "new0", 0)));
    }
    std::filesystem::remove(std::filesystem::path(added[0]));
    {
        MutexLock held(engine->StateLockForTest());
        ASSERT_TRUE(engine->RecordFileAdding(CFileData(In({"sfw", "never.jpg"}), "never", 0)));
    }
    // 2140 minus the journalled removal is 2139. The journalled addition of never.jpg adds
    // nothing, because its file does not exist.
    EXPECT_EQ(Rows(folder).at(0), (std::pair<std::string, std::string>{"Cached Files:", "2139"}));
}

}  // namespace
}  // namespace ef
