/*
 * Tests for runFFmpeg and ffmpegVersion, using shell scripts that print chosen progress and error
 * output, as well as the real ffmpeg from the test fixtures. runFFmpeg takes a Context, a program
 * path, arguments, a callback that receives fractions of the total, and the total in seconds. It
 * also writes the command and its progress lines to the activity log. Tests read that log from a
 * mark taken just before each run.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "media/ffmpeg_runner.h"
#include "shell/log.h"
#include "support/fixtures.h"

using namespace sw;

namespace {

// A stand-in for ffmpeg: a shell script with the given body.
std::string fakeFFmpeg(const std::string& body) {
    std::string path = swtest::scratchDir() + "/ffmpeg";
    // The script is written under the fixed name ffmpeg and made executable, replacing any earlier
    // one in that directory.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

// Log lines after entry number n, so each test sees only what its own runs added.
std::vector<LogLine> linesSince(std::int64_t n) { return activityLog().since(n); }

}  // namespace

TEST(RunFFmpeg, ProgressFractionsFromOutputTime) {
    std::string ff = fakeFFmpeg(
        "printf 'frame=10\\nfps=5.0\\nout_time_us=15000000\\nspeed=2x\\nprogress=continue\\n'\n"
        "printf 'out_time_us=-5\\nout_time_ms=bogus\\nout_time_us=40000000\\nprogress=end\\n'\n");
    std::vector<double> got;
    Context ctx;
    std::int64_t mark = activityLog().last();
    // 15000000 us against the 30 s total gives 0.5; the negative time and the unparsable
    // out_time_ms line add nothing, and 40 s, past the total, comes back as 1.0.
    ASSERT_TRUE(runFFmpeg(ctx, ff, {"-progress", "pipe:1"}, [&](double f) { got.push_back(f); }, 30));
    EXPECT_EQ(got, (std::vector<double>{0.5, 1.0}));
    // The command line, then the final progress line even though it came
    // within two seconds of the start.
    auto lines = linesSince(mark);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().Kind, "cmd");
    // The command is logged under the name ffmpeg, not the script's full path, ahead of its
    // arguments.
    EXPECT_EQ(lines.front().Text, "ffmpeg -progress pipe:1");
    EXPECT_EQ(lines.back().Kind, "ff");
    // Fields from the first progress block carry over, with the last time reported against the
    // total.
    EXPECT_EQ(lines.back().Text, "frame=10 fps=5.0 speed=2x time=40.0s of 30.0s");

    got.clear();
    // A total of 0 gives no fractions at all.
    ASSERT_TRUE(runFFmpeg(ctx, ff, {}, [&](double f) { got.push_back(f); }, 0));
    EXPECT_TRUE(got.empty());
}

TEST(RunFFmpeg, FailureCarriesLastSixLines) {
    std::string ff = fakeFFmpeg("for i in 1 2 3 4 5 6 7 8 9 10; do echo \"line $i\" >&2; done\necho >&2\nexit 1");
    Context ctx;
    auto r = runFFmpeg(ctx, ff, {}, nullptr, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "ffmpeg failed: line 5\nline 6\nline 7\nline 8\nline 9\nline 10");
}

TEST(RunFFmpeg, MissingExecutableIsTheStartError) {
    Context ctx;
    auto r = runFFmpeg(ctx, "/nonexistent/ffmpeg", {}, nullptr, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "fork/exec /nonexistent/ffmpeg: no such file or directory");
}

TEST(RunFFmpeg, RealEncodeReportsProgressAndEnds) {
    std::string out = swtest::scratchDir() + "/out.mp4";
    std::vector<double> got;
    Context ctx;
    std::int64_t mark = activityLog().last();
    auto r = runFFmpeg(ctx, swtest::ffmpeg(),
                       {"-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats", "-f", "lavfi", "-i",
                        "testsrc=s=160x90:r=25:d=2", "-c:v", "libx264", "-preset", "ultrafast", out},
                       [&](double f) { got.push_back(f); }, 2);
    ASSERT_TRUE(r) << r.error().msg;
    ASSERT_FALSE(got.empty());
    for (size_t i = 1; i < got.size(); ++i) EXPECT_GE(got[i], got[i - 1]);
    EXPECT_GT(got.back(), 0.9);
    EXPECT_LE(got.back(), 1.0);
    // ffmpeg's own messages are logged too; the final progress line is
    // the last one in the progress form.
    std::string final;
    for (auto& l : linesSince(mark))
        if (l.Kind == "ff" && l.Text.starts_with("frame=") && l.Text.find(" of ") != std::string::npos) final = l.Text;
    // 2 s of testsrc at 25 fps encodes 50 frames.
    EXPECT_TRUE(final.starts_with("frame=50 ")) << final;
    EXPECT_TRUE(final.ends_with("time=2.0s of 2.0s")) << final;
}

TEST(RunFFmpeg, CancelStopsTheChild) {
    Context ctx;
    auto started = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ctx.cancel();
    });
    // -re makes ffmpeg read the 60 s source at its own pace, so only the cancel after 500 ms can
    // end it within the 20 s allowed.
    auto r = runFFmpeg(ctx, swtest::ffmpeg(),
                       {"-hide_banner", "-nostdin", "-progress", "pipe:1", "-nostats", "-re", "-f", "lavfi", "-i",
                        "testsrc=s=64x64:r=25:d=60", "-f", "null", "-"},
                       nullptr, 60);
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // runFFmpeg must have reaped the killed child before returning.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child left to reap
}

TEST(FFmpegVersion, LogsVersionOrWarning) {
    std::int64_t mark = activityLog().last();
    ffmpegVersion(swtest::ffmpeg());
    ffmpegVersion("/nonexistent/ffmpeg");
    auto lines = linesSince(mark);
    // One line per call: info with the version text when ffmpeg runs, warn with the start error
    // when it can't.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Kind, "info");
    EXPECT_TRUE(lines[0].Text.starts_with("ffmpeg version ")) << lines[0].Text;
    EXPECT_EQ(lines[1].Kind, "warn");
    EXPECT_EQ(lines[1].Text,
              "Couldn't run ffmpeg at /nonexistent/ffmpeg: fork/exec /nonexistent/ffmpeg: no such file or directory");
}
