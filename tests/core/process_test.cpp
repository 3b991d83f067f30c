/*
 * Tests for starting child processes and for the file helpers, run against real programs under
 * /bin. runCapture gathers a child's output and exit status in one call. Process::start returns a
 * handle whose wait, exit code and destructor are checked. Its Context's cancel both stops a
 * running child and stops new ones from starting. The alive helper reads /proc so that an exited
 * but unreaped child counts as gone.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/process.h"
#include "support/fixtures.h"

using namespace sw;

namespace {
// Running, not merely a zombie waiting for its parent to reap it.
bool alive(pid_t pid) {
    // Signal 0 only checks that the pid exists, and a zombie passes that check too, so the state
    // field of /proc/<pid>/stat decides.
    if (::kill(pid, 0) != 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, comm, state;
    stat >> pidText >> comm >> state;
    return state != "Z";
}
}  // namespace

TEST(Process, CapturesBothStreamsAndStatus) {
    // The three Stdio values set stdin, stdout and stderr in that order; a non-zero exit still
    // gives a value, with ok false and code 3.
    auto r = runCapture({"/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "out\n");
    EXPECT_EQ(r->err, "err\n");
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->code, 3);
}

TEST(Process, LargeOutputOnBothPipesDoesNotStall) {
    // Both pipes far beyond their buffers: reading only one would deadlock.
    auto r = runCapture({"/bin/sh",
                         {"-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"},
                         Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), 3000000u);
    EXPECT_EQ(r->err.size(), 3000000u);
}

TEST(Process, ArgumentsAreNeverReadByAShell) {
    // Each argument reaches echo as one word, so the substitution, semicolon and quotes come back
    // as typed.
    auto r = runCapture({"/bin/echo", {"$(id)", "a;b", "it's \"q\""}, Stdio::Null, Stdio::Pipe, Stdio::Null});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "$(id) a;b it's \"q\"\n");
}

TEST(Process, MissingProgramIsAStartError) {
    auto r = runCapture({"/nonexistent/ffmpeg", {}, Stdio::Null, Stdio::Pipe, Stdio::Null});
    ASSERT_FALSE(r);
    // A program that can't be started is an error, not a result with a failing code.
    EXPECT_EQ(r.error().msg, "fork/exec /nonexistent/ffmpeg: no such file or directory");
}

TEST(Process, CancelKillsTheChildAndItsChildren) {
    Context ctx;
    auto p = Process::start({"/bin/sh", {"-c", "sleep 30 & echo $!; wait"}, Stdio::Null, Stdio::Pipe, Stdio::Null},
                            &ctx);
    ASSERT_TRUE(p);
    char buf[32] = {};
    ssize_t n = ::read(p->outFd(), buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    // atoi stops at the newline after the pid that the shell echoed.
    pid_t grandchild = std::atoi(buf);
    ASSERT_TRUE(alive(grandchild));
    std::thread canceller([&] { ctx.cancel(); });
    p->wait();
    canceller.join();
    EXPECT_FALSE(p->ok());
    // A child killed by a signal reports 128 plus the signal number, here 137.
    EXPECT_EQ(p->exitCode(), 128 + SIGKILL);
    // The grandchild got the kill too (it may linger as a zombie of init briefly).
    for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Up to 100 checks 10 ms apart give the kill about a second to land.
    EXPECT_FALSE(alive(grandchild));
}

TEST(Process, CancelledContextRefusesToStart) {
    Context ctx;
    ctx.cancel();
    // A context cancelled before start makes start fail with the message cancelled.
    auto p = Process::start({"/bin/true", {}}, &ctx);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().msg, "cancelled");
}

TEST(Process, DroppedHandleIsKilledAndReaped) {
    pid_t pid;
    {
        auto p = Process::start({"/bin/sleep", {"30"}});
        ASSERT_TRUE(p);
        pid = p->pid();
    }
    EXPECT_FALSE(alive(pid));
    // waitpid gives -1 because the handle's destructor already collected the child; a zombie still
    // waiting would give its pid instead.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);  // already reaped
}

TEST(Files, AtomicWriteReplacesWhole) {
    std::string dir = swtest::scratchDir();
    std::string path = dir + "/screens.json";
    ASSERT_TRUE(writeFileAtomic(path, "old"));
    ASSERT_TRUE(writeFileAtomic(path, "new contents"));
    EXPECT_EQ(*readFile(path), "new contents");
    // Nothing but the file itself is left behind.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
    // Writing into a directory that doesn't exist fails rather than creating it.
    EXPECT_FALSE(writeFileAtomic(dir + "/missing/x.json", "x"));
}

TEST(Files, TempFileRemovesItself) {
    std::string path;
    {
        auto t = TempFile::create("stripkit-ltc-*.pcm");
        ASSERT_TRUE(t);
        path = t->path();
        EXPECT_TRUE(fileExists(path));
        // The star in the pattern is filled in, keeping the prefix and the .pcm suffix.
        EXPECT_TRUE(path.ends_with(".pcm"));
        EXPECT_NE(path.find("stripkit-ltc-"), std::string::npos);
    }
    EXPECT_FALSE(fileExists(path));
}
