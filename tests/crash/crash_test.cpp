// Every crash point: a child process runs the engine over an image folder
// (real transfers from the stand-in service with their file writes and
// close, renames, side files and their keys, journal entries, evictions, a
// cache clean, list and paging writes) and is ended without any clean-up at
// its Nth file operation, for every N of the run, until a child runs to its
// end (a transfer's number of writes follows how its bytes arrive); a write
// it dies in leaves half of its bytes. Then the engine starts again on the same folder: every image file
// is in the list, every record's file exists, no temporary file and no side
// file without its image is left, at most one image (the one whose side file
// was being written or deleted) lacks its side file, and a whole run
// afterwards leaves a whole list and every image with its side file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "crash/crash_harness.h"

namespace crash {
namespace {

const char kFolderVar[] = "LUMORA_CRASH_FOLDER";
const char kCrashAtVar[] = "LUMORA_CRASH_AT";

// An earlier run left two cached files and their list.
void EarlierRun(const std::string& folder) {
    Rig rig(folder);
    rig.AddFeed("p", 2);
    rig.Start();
    rig.Download();
    rig.Download();
    {
        MutexLock held(rig.engine->StateLockForTest());
        rig.engine->SaveFileList(ListSave::kNow);
    }
}

void Refill(Rig& rig, const std::string& tag, int items) {
    Rig filler(rig.home);
    filler.AddFeed(tag, items);
    for (const CLumoraItem& item : filler.engine->ForTesting().Feeds()[0].Items)
        rig.engine->ForTesting().Feeds()[0].Items.Add(item);
}

// The run that a crash interrupts.
void TheRun(const std::string& folder) {
    Rig rig(folder);
    rig.AddFeed("k", 6);
    rig.Start();
    for (int i = 0; i < 5; ++i) {
        rig.Download();
        rig.ShowOldest();
    }
    {
        MutexLock held(rig.engine->StateLockForTest());
        rig.engine->WritePagingState();
    }
    rig.engine->ClearCache(folder);
    Refill(rig, "m", 2);
    rig.Download();
    rig.Download();
    {
        MutexLock held(rig.engine->StateLockForTest());
        rig.engine->SaveFileList(ListSave::kNow);
    }
}

// How a child run ended: started (or why it could not start) and its exit
// code (77 when it was ended at its crash point).
struct ChildEnd {
    bool started = false;
    int startError = 0;  // the system's error when it did not start
    int code = 0;
};

// Runs TheRun in a child process that ends at file operation crashAt.
ChildEnd RunChild(const std::string& folder, int crashAt) {
    ChildEnd end;
#ifdef _WIN32
    // CreateProcess tells a start that failed from an exit status apart (a
    // spawn call's -1 is both).
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    SetEnvironmentVariableA(kFolderVar, folder.c_str());
    SetEnvironmentVariableA(kCrashAtVar, std::to_string(crashAt).c_str());
    std::string cmd =
        std::string("\"") + exe + "\" --gtest_also_run_disabled_tests --gtest_filter=CrashChild.DISABLED_Run";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(exe, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        end.startError = static_cast<int>(GetLastError());
    } else {
        end.started = true;
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        end.code = static_cast<int>(code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    SetEnvironmentVariableA(kFolderVar, nullptr);
    SetEnvironmentVariableA(kCrashAtVar, nullptr);
#else
    pid_t pid = fork();
    if (pid < 0) {
        end.startError = errno;
        return end;
    }
    if (pid == 0) {
        {
            InjectorScope ends(0, crashAt);
            TheRun(folder);
        }
        _exit(0);
    }
    end.started = true;
    int status = 0;
    waitpid(pid, &status, 0);
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
    return end;
}

// The child's side on Windows (started by RunChild with the two variables).
// Disabled, so that the parent's own run neither runs nor skips it.
TEST(CrashChild, DISABLED_Run) {
    const char* folder = std::getenv(kFolderVar);
    const char* at = std::getenv(kCrashAtVar);
    ASSERT_TRUE(folder && *folder && at) << "runs only as the child of the crash test";
    {
        InjectorScope ends(0, std::atoi(at));
        TheRun(folder);
    }
    std::fflush(nullptr);
    _exit(0);
}

TEST(Crash, EveryFileOperationOfARun) {
    // How many file operations the run makes.
    int total = 0;
    Seen seen;
    {
        const std::string folder = OwnFolder("lumora_crash_");
        EarlierRun(folder);
        {
            InjectorScope count(0, 0);
            TheRun(folder);
            total = Injector::calls;
            // The crash points include the real transfer's writes and close
            // and the side files' keys.
            seen = Injector::seen;
            EXPECT_GT(seen.imageWrites, 0);
            EXPECT_GT(seen.imageCloses, 0);
            EXPECT_GT(seen.sideKeys, 0);
        }
        EXPECT_TRUE(DiskAgreesWithList(folder));
        EXPECT_TRUE(SideFilesLackedAtMost(folder, 0));
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(folder), ec);
    }
    ASSERT_GT(total, 50) << "the run makes too few file operations to be a test";

    // Under wine a process start costs most of a second: there every third
    // point is tried (both builds run the same engine code).
#ifdef _WIN32
    const int stride = 3;
    std::printf(
        "[ reduced ] Crash.EveryFileOperationOfARun: every third crash point (a process start under wine "
        "costs most of a second; the native build tries every point)\n");
#else
    const int stride = 1;
#endif
    int tried = 0, survived = 0, last = 0, retries = 0;
    bool ranToItsEnd = false;
    for (int n = 1; n <= 2 * total + 50; n += stride) {
        SCOPED_TRACE("ended at file operation " + std::to_string(n) + " (the counted run made " +
                     std::to_string(total) + ")");
        std::string folder = OwnFolder("lumora_crash_");
        EarlierRun(folder);
        ChildEnd child = RunChild(folder, n);
        if (!child.started) {
            // A child that could not start (a busy machine) changed nothing,
            // but its folder is made anew all the same and the point tried
            // once more; more than one such retry in a run fails below.
            ++retries;
            std::printf("[ crash ] point %d: the child did not start (error %d); tried again\n", n,
                        child.startError);
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(folder), ec);
            folder = OwnFolder("lumora_crash_");
            EarlierRun(folder);
            child = RunChild(folder, n);
            ASSERT_TRUE(child.started) << "the child did not start twice, error " << child.startError;
        }
        const int rc = child.code;
        ranToItsEnd = rc == 0;
        if (!ranToItsEnd) {
            ++tried;
            last = n;
            EXPECT_EQ(rc, 77) << "the child was not ended where it should have been";
        }
        // A crash between an image and its side file (written after the
        // image has its name, deleted before the image) leaves that one
        // image without it.
        ::testing::AssertionResult afterCrash = DiskAgreesWithList(folder);
        EXPECT_TRUE(afterCrash);
        const ::testing::AssertionResult sidesAfterCrash = SideFilesLackedAtMost(folder, 1);
        EXPECT_TRUE(sidesAfterCrash);
        EXPECT_TRUE(ListFileIsWhole(folder));
        // A whole run on the same folder afterwards (its clean removes
        // every image the crash left).
        TheRun(folder);
        ::testing::AssertionResult afterRun = DiskAgreesWithList(folder);
        EXPECT_TRUE(afterRun);
        const ::testing::AssertionResult sidesAfterRun = SideFilesLackedAtMost(folder, 0);
        EXPECT_TRUE(sidesAfterRun);
        const bool whole = afterCrash && afterRun && sidesAfterCrash && sidesAfterRun;
        if (rc == 77 && whole) ++survived;
        std::error_code ec;
        if (whole) std::filesystem::remove_all(std::filesystem::path(folder), ec);
        if (ranToItsEnd) break;
    }
    EXPECT_TRUE(ranToItsEnd) << "no child ran to its end";
    // The run's operations were all reached (a transfer may need fewer
    // writes in one run than in another, never a fraction of them).
    EXPECT_GT(last, total * 3 / 4);
    std::printf(
        "[ crash ] crash points tried: %d (the counted run made %d operations: %d writes and %d closes "
        "of images under transfer, %d side-file keys), survived: %d, children that had to be started again: "
        "%d\n",
        tried, total, seen.imageWrites, seen.imageCloses, seen.sideKeys, survived, retries);
    EXPECT_EQ(survived, tried);
    EXPECT_LE(retries, 1) << "children failed to start more than once: the run is not a test of every point";
}

}  // namespace
}  // namespace crash
