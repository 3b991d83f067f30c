/*
 * Tests the activity log, logf, the diagLog JSON reply, output capture through LineLogger and
 * LimitedBuf, command-line rendering and file-size text. ActivityLog numbers its lines from 1, and
 * since(n) returns the kept lines numbered after n. Tests on the shared activityLog() read last()
 * first, then look only at the lines added after it.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/log.h"
#include "support/fixtures.h"

using namespace sw;

namespace {
// Collects only the text of each line after `since`; the default 0 means every line the reply
// holds.
std::vector<std::string> texts(const ActivityLog& log, std::int64_t since = 0) {
    std::vector<std::string> out;
    for (auto& l : log.since(since)) out.push_back(l.Text);
    return out;
}
}  // namespace

TEST(ActivityLog, SplitsAtLineFeedsAndTrimsEnds) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    } cases[] = {
        {"a\nb\n\n", {"a", "b"}},
        {"x\r", {"x"}},
        {"", {""}},
        {"one\r\n\ntwo", {"one", "", "two"}},
    };
    for (auto& c : cases) {
        // Each case uses a fresh log, so numbering restarts. Trailing line feeds are dropped, a
        // lone carriage return is stripped, empty text still gives one empty line, and an inner
        // blank line is kept.
        ActivityLog log;
        log.add("info", c.text);
        EXPECT_EQ(texts(log), c.want) << c.text;
    }
}

TEST(ActivityLog, LogfKeepsPercentSignsWithoutArguments) {
    std::int64_t before = activityLog().last();
    logf("info", "100% done {not a field}");
    logf("step", "Loaded {} ({}x{})", "ad.mov", 1920, 1080);
    auto lines = activityLog().since(before);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Text, "100% done {not a field}");
    EXPECT_EQ(lines[0].Kind, "info");
    EXPECT_EQ(lines[1].Text, "Loaded ad.mov (1920x1080)");
    // Consecutive numbers show each logf call added exactly one line.
    EXPECT_EQ(lines[1].N, lines[0].N + 1);
}

TEST(ActivityLog, KeepsNewest3000AndReplies1000) {
    ActivityLog log;
    for (int i = 1; i <= 3500; ++i) log.add("ff", std::to_string(i));
    std::int64_t last = 0;
    // 3500 lines are added, but a reply holds at most the newest 1000 (2501 to 3500); `last` still
    // reports 3500.
    auto all = log.since(0, &last);
    EXPECT_EQ(last, 3500);
    ASSERT_EQ(all.size(), 1000u);
    EXPECT_EQ(all.front().N, 2501);
    EXPECT_EQ(all.back().N, 3500);
    auto tail = log.since(3400);
    ASSERT_EQ(tail.size(), 100u);
    EXPECT_EQ(tail.front().Text, "3401");
    // The oldest kept line is 501.
    auto old = log.since(499);
    // since(499) reaches back past the oldest kept line, yet the reply is still capped at 1000.
    EXPECT_EQ(old.size(), 1000u);
    // Asking from the newest number gives nothing.
    EXPECT_TRUE(log.since(3500).empty());
}

TEST(ActivityLog, DiagLogReply) {
    ActivityLog log;
    Json fresh = diagLog("", log);
    // An empty log replies with null lines, not an empty array.
    EXPECT_EQ(dumpJson(fresh), R"({"last":0,"lines":null})");
    log.add("info", "first");
    log.add("err", "second");
    Json all = diagLog(R"({"SINCE": 0})", log);
    EXPECT_EQ(all["last"], 2);
    ASSERT_EQ(all["lines"].size(), 2u);
    EXPECT_EQ(all["lines"][1]["k"], "err");
    EXPECT_EQ(all["lines"][1]["s"], "second");
    EXPECT_EQ(all["lines"][1]["n"], 2);
    EXPECT_GT(all["lines"][1]["t"].get<std::int64_t>(), 1700000000000);
    // Keys in the order the page reads them.
    EXPECT_EQ(all["lines"][0].begin().key(), "n");
    // Nothing newer than `since` also gives null lines.
    EXPECT_EQ(dumpJson(diagLog(R"({"since": 2})", log)), R"({"last":2,"lines":null})");
    // A body that is not an object with a numeric "since" falls back to the whole log, as since 0
    // does.
    for (const char* body : {"garbage", "\x01\x02", "[1,2]", R"({"since":"x"})", "{}"}) {
        Json r = diagLog(body, log);
        EXPECT_EQ(r["lines"].size(), 2u) << body;
    }
}

TEST(LineLogger, CarriageReturnsEndLinesAndBlanksAreSkipped) {
    ActivityLog log;
    LineLogger w("ff", log);
    w.write("frame=1\rframe=2\r");
    EXPECT_EQ(texts(log), (std::vector<std::string>{"frame=1", "frame=2"}));
    w.write("abc");
    EXPECT_EQ(log.last(), 2);  // an unfinished line waits
    // "\r\n" ends the waiting line once, and the whitespace-only line adds nothing, so last()
    // stays 3; String() keeps the raw bytes.
    w.write("def\r\n  \n");
    EXPECT_EQ(texts(log).back(), "abcdef");
    EXPECT_EQ(log.last(), 3);
    EXPECT_EQ(w.String(), "frame=1\rframe=2\rabcdef\r\n  \n");
}

TEST(LineLogger, TailKeepsLast4096Bytes) {
    ActivityLog log;
    LineLogger w("ff", log);
    LimitedBuf b;
    std::string big(5000, 'a');
    big += "END";
    // One 5003-byte write and two split writes of 3000 and 2003 bytes must leave the same final
    // 4096 bytes.
    w.write(big);
    b.write(big.substr(0, 3000));
    b.write(big.substr(3000));
    EXPECT_EQ(w.String().size(), 4096u);
    EXPECT_TRUE(w.String().ends_with("END"));
    EXPECT_EQ(b.String(), w.String());
}

TEST(CmdLine, RendersForReading) {
    std::string filter(500, 'x');
    filter.replace(10, 1, ";");
    EXPECT_EQ(cmdLine("/usr/local/bin/ffmpeg", {"-i", "/Users/a/My clip.mov", "-vf", filter}),
              "ffmpeg -i \"My clip.mov\" -vf \"" + filter.substr(0, 400) + "… (500 characters)\"");
    struct Case {
        std::vector<std::string> args;
        const char* want;
    } cases[] = {
        {{"-i", "/clips/ad.mov", "-y", "/out/ad_1408x136.mp4"}, "ffmpeg -i ad.mov -y ad_1408x136.mp4"},
        {{"-vf", "scale=w=100:h=10,format=gray"}, "ffmpeg -vf scale=w=100:h=10,format=gray"},
        {{"-filter_complex", "[0:v]split=2[a][b]"}, "ffmpeg -filter_complex \"[0:v]split=2[a][b]\""},
        {{"a/b", "C:\\x\\y.mov", "pipe:1"}, "ffmpeg a/b y.mov pipe:1"},
        {{"it's"}, "ffmpeg \"it's\""},
    };
    // Paths shrink to their base name, Windows paths included. Arguments holding a space, a
    // bracket or a quote are wrapped in double quotes.
    for (auto& c : cases) EXPECT_EQ(cmdLine("/usr/bin/ffmpeg", c.args), c.want);
    // Only filter arguments are shortened.
    std::string longArg(500, 'y');
    EXPECT_EQ(cmdLine("ffmpeg", {"-i", longArg}), "ffmpeg -i " + longArg);
}

TEST(HumanSize, Units) {
    std::string dir = swtest::scratchDir();
    struct Case {
        std::int64_t bytes;
        const char* want;
    } cases[] = {{1610612736, "1.50 GB"}, {5242880, "5.0 MB"}, {300, "0 KB"}, {1536, "2 KB"}, {0, "0 KB"}};
    for (auto& c : cases) {
        std::string p = dir + "/f" + std::to_string(c.bytes);
        // The comma expression first creates the empty file through a temporary ofstream, then
        // sets its size.
        std::filesystem::resize_file((std::ofstream(p), p), std::uintmax_t(c.bytes));
        EXPECT_EQ(humanSize(p), c.want) << c.bytes;
        std::filesystem::remove(p);
    }
    // A file that cannot be read gives "?".
    EXPECT_EQ(humanSize(dir + "/missing"), "?");
}
