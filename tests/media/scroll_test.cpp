#include "media/scroll.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "media/probe.h"
#include "support/fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Frames = std::vector<Bytes>;

TEST(ScrollSizes, StepBetweenKeptFrames) {
    const std::vector<std::pair<double, int>> cases = {
        {25, 5}, {29.97, 6}, {30, 6}, {24, 5}, {50, 10}, {60, 12}, {12.5, 3}, {0, 5}, {2, 1},
    };
    for (auto [fps, step] : cases) EXPECT_EQ(sw::scrollStep(fps), step) << fps << " fps";
}

TEST(ScrollSizes, AnalysisWidth) {
    const std::vector<std::pair<int, int>> cases = {{1920, 960}, {961, 960}, {701, 700}, {640, 640}, {16, 16}};
    for (auto [source, width] : cases) EXPECT_EQ(sw::analysisWidth(source), width) << source << " wide";
}

TEST(ScrollSizes, PairStrideKeepsAbout120Pairs) {
    struct Case {
        size_t kept;
        int stride, pairs;
    };
    // 300 kept frames are what a minute at 25 fps gives.
    const std::vector<Case> cases = {{3, 1, 2}, {121, 1, 120}, {122, 2, 61}, {300, 3, 100}, {1801, 15, 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        ASSERT_EQ(sw::pairStride(c.kept), c.stride);
        int pairs = 0;
        for (size_t g = 0; g + 1 < c.kept; g += size_t(c.stride)) ++pairs;
        EXPECT_EQ(pairs, c.pairs);
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ScrollCosts, TinyFrames) {
    // Two rows, eight columns. Q is P moved two columns left, with black
    // entering on the right.
    const Bytes P = {10, 20, 30, 40, 50, 60, 70, 80, 80, 70, 60, 50, 40, 30, 20, 10};
    const Bytes Q = {30, 40, 50, 60, 70, 80, 0, 0, 60, 50, 40, 30, 20, 10, 0, 0};
    // Q as P turned round by two columns: what leaves on the left enters on the right.
    const Bytes R = {30, 40, 50, 60, 70, 80, 10, 20, 60, 50, 40, 30, 20, 10, 80, 70};

    struct Case {
        const char* what;
        const Bytes& q;
        int s;
        double shift, wrap;
    };
    const std::vector<Case> cases = {
        // Wrapped: black against 10, 20 and against 80, 70.
        {"the true shift", Q, 2, 0, (10 + 20 + 80 + 70) / 4.0},
        // Twelve columns 20 apart, then black against 70, 80, 20, 10.
        {"no shift", Q, 0, (12 * 20 + 70 + 80 + 20 + 10) / 16.0, 0},
        // Ten columns 30 apart, then black against 60, 70, 30, 20; the
        // wrapped first column is 50 away in both rows.
        {"the wrong way", Q, -1, (10 * 30 + 60 + 70 + 30 + 20) / 14.0, 50},
        // Eight columns 20 apart; the four wrapped columns differ by
        // 60 60 30 40 and 60 60 60 50.
        {"half the columns still overlap", Q, 4, 20, (60 + 60 + 30 + 40 + 60 + 60 + 60 + 50) / 8.0},
        // Fewer than half the columns overlap; the five wrapped columns of
        // each row still compare, 50 50 50 40 50 and 50 50 50 50 40 apart.
        {"too little overlap on the right", Q, 5, kInf, 48},
        {"too little overlap on the left", Q, -5, kInf, 10},
        {"a turned strip wraps exactly", R, 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DOUBLE_EQ(sw::shiftCost(P.data(), c.q.data(), 8, 2, c.s), c.shift);
        EXPECT_DOUBLE_EQ(sw::wrapCost(P.data(), c.q.data(), 8, 2, c.s), c.wrap);
    }
}

Bytes noise(size_t n, std::uint32_t seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto& x : b) x = std::uint8_t(g() & 0xFF);
    return b;
}

TEST(ScrollCosts, MatchStraightforwardSums) {
    // Wide enough rows for the vectorised sums, with a ragged tail.
    constexpr int A = 50, rows = 12;
    const Bytes P = noise(A * rows, 1), Q = noise(A * rows, 2);
    for (int s = -A / 2; s <= A / 2; ++s) {
        SCOPED_TRACE(s);
        long sum = 0, n = 0, wsum = 0, wn = 0;
        for (int r = 0; r < rows; ++r)
            for (int j = 0; j < A; ++j) {
                int k = j + s;
                if (k >= 0 && k < A) {
                    sum += std::abs(Q[r * A + j] - P[r * A + k]);
                    ++n;
                } else {
                    wsum += std::abs(Q[r * A + j] - P[r * A + (k + A) % A]);
                    ++wn;
                }
            }
        EXPECT_DOUBLE_EQ(sw::shiftCost(P.data(), Q.data(), A, rows, s), double(sum) / double(n));
        EXPECT_DOUBLE_EQ(sw::wrapCost(P.data(), Q.data(), A, rows, s), wn ? double(wsum) / double(wn) : 0.0);
    }
}

// Synthetic analysis frames: 12 rows of kA columns.
constexpr int kA = 200, kRows = 12;

// A 12-row picture strip of the given length.
struct Strip {
    int length;
    Bytes px;
    Strip(int len, std::uint32_t seed) : length(len), px(noise(size_t(len) * kRows, seed)) {}

    // The frame that starts at column `at`; a strip as long as the frame
    // is wide joins end to end.
    Bytes at(int at) const {
        Bytes f(size_t(kA) * kRows);
        for (int r = 0; r < kRows; ++r)
            for (int j = 0; j < kA; ++j) f[r * kA + j] = px[size_t(r * length + ((at + j) % length + length) % length)];
        return f;
    }
    // Frames starting at `start` and moving by each shift in turn (a
    // positive shift moves the picture left).
    Frames moving(int start, const std::vector<int>& shifts) const {
        Frames out = {at(start)};
        for (int s : shifts) out.push_back(at(start += s));
        return out;
    }
};

std::vector<int> times(int n, int shift) { return std::vector<int>(size_t(n), shift); }

// 400 source pixels analysed 200 wide, every 5th frame of 25 fps: a shift
// of 1 between kept frames is 400 / 200 / 0.2 = 10 px/s.
constexpr sw::ScrollParams kParams{.step = 5, .rate = 25, .sourceWidth = 400, .width = kA};

struct Expect {
    bool scrolling;
    const char* direction;
    double speed;
    bool seamless;
    double share;
};

void expectInfo(const sw::ScrollInfo& got, const Expect& want) {
    EXPECT_EQ(got.Scrolling, want.scrolling);
    EXPECT_EQ(got.Direction, want.direction);
    EXPECT_DOUBLE_EQ(got.Speed, want.speed);
    EXPECT_EQ(got.Seamless, want.seamless);
    EXPECT_NEAR(got.Share, want.share, 1e-12);
}

// Frames where only a third of the changing pairs scroll: every scrolling
// pair is followed by two pairs of unrelated pictures.
Frames scrollingAThird(int kept) {
    Frames out;
    for (int k = 0; int(out.size()) < kept; ++k) {
        Strip s(kA + 20, 100 + std::uint32_t(k));
        out.push_back(s.at(0));
        if (int(out.size()) < kept) out.push_back(s.at(10));
        if (int(out.size()) < kept) out.push_back(noise(size_t(kA) * kRows, 5000 + std::uint32_t(k)));
    }
    return out;
}

TEST(ScrollAnalysis, SyntheticSequences) {
    const Strip artwork(2000, 7);
    const Strip loop(kA, 8);  // as long as the frame is wide
    struct Case {
        const char* what;
        Frames frames;
        Expect want;
    };
    const std::vector<Case> cases = {
        {"moving left", artwork.moving(100, times(11, 10)), {true, "left", 100, false, 1}},
        {"moving right", artwork.moving(1000, times(11, -10)), {true, "right", 100, false, 1}},
        {"seamless loop moving left", loop.moving(0, times(11, 7)), {true, "left", 70, true, 1}},
        {"seamless loop moving right", loop.moving(0, times(11, -30)), {true, "right", 300, true, 1}},
        {"a quarter of the width is still found", artwork.moving(0, times(11, 50)), {true, "left", 500, false, 1}},
        {"more than a quarter is not", artwork.moving(0, times(11, 51)), {false, "", 0, false, 0}},
        // Sorted shifts -30 9 10 10 10 12: the typical shift is 10, and
        // shifts within 2.5 of it agree.
        {"the typical shift decides", artwork.moving(500, {10, 10, 12, 9, -30, 10}),
         {true, "left", 100, false, 5.0 / 6}},
        {"static", Frames(12, artwork.at(0)), {false, "", 0, false, 0}},
        {"two frames", artwork.moving(0, {10}), {false, "", 0, false, 0}},
        {"a third of the time", scrollingAThird(10), {false, "", 0, false, 3.0 / 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectInfo(sw::analyseScroll(c.frames, kParams), c.want);
    }
}

TEST(ScrollAnalysis, LongSequencesAreSampledByStride) {
    // Scrolling pairs start at every third frame. Stride 3 meets only
    // those; stride 1 and 2 meet the unrelated pictures as well.
    struct Case {
        int kept;
        bool scrolling;
        double share;
    };
    const std::vector<Case> cases = {{300, true, 1.0}, {121, false, 40.0 / 120}, {122, false, 21.0 / 61}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        auto info = sw::analyseScroll(scrollingAThird(c.kept), kParams);
        EXPECT_EQ(info.Scrolling, c.scrolling);
        EXPECT_DOUBLE_EQ(info.Share, c.share);
    }
}

TEST(ScrollDescribe, Sentences) {
    auto info = [](bool scrolling, const char* dir, double speed, bool seamless, double share) {
        sw::ScrollInfo s;
        s.Scrolling = scrolling;
        s.Direction = dir;
        s.Speed = speed;
        s.Seamless = seamless;
        s.Share = share;
        return s;
    };
    const std::vector<std::pair<sw::ScrollInfo, std::string>> cases = {
        {info(true, "left", 500, true, 1), "scrolls left at about 500 px/s; its edges join seamlessly"},
        {info(true, "right", 96, false, 0.8),
         "scrolls right at about 96 px/s; its left and right edges don't line up, so a join may show"},
        {info(false, "", 0, false, 1.0 / 3), "mostly doesn't scroll (it moves sideways about 33% of the time)"},
        {info(false, "", 0, false, 0.15), "mostly doesn't scroll (it moves sideways about 15% of the time)"},
        {info(false, "", 0, false, 0.149), "doesn't scroll"},
        {info(false, "", 0, false, 0), "doesn't scroll"},
    };
    for (const auto& [s, want] : cases) EXPECT_EQ(s.Describe(), want);
    EXPECT_EQ(sw::ScrollInfo::Describe(nullptr), "doesn't scroll");
}

TEST(ScrollDescribe, JsonLeavesOutEmptyDirectionAndSpeed) {
    sw::ScrollInfo still;
    still.Share = 0.25;
    sw::ScrollInfo moving;
    moving.Scrolling = true;
    moving.Direction = "left";
    moving.Speed = 500;
    moving.Share = 0.9;
    EXPECT_EQ(sw::dumpJson(sw::toJson(still)), R"({"scrolling":false,"seamless":false,"share":0.25})");
    EXPECT_EQ(sw::dumpJson(sw::toJson(moving)),
              R"({"scrolling":true,"direction":"left","speed":500,"seamless":false,"share":0.9})");
}

void expectNoChildLeft() {
    int status = 0;
    pid_t p = ::waitpid(-1, &status, WNOHANG);
    EXPECT_LE(p, 0) << "child " << p << " was left unreaped";
}

// Full-size artwork that never repeats across the frame, cropped from a
// wide strip at a moving offset.
std::string artworkClip(const std::string& name, const std::string& x) {
    return swtest::fixture(
        name, {"-f", "lavfi", "-i",
               "nullsrc=s=3920x8:r=25:d=4,geq=lum='128+50*sin(X/37)+40*sin(X/91)+30*sin(X/13)':cb=128:cr=128,"
               "scale=3920:1080:flags=neighbor,crop=1920:1080:x='" + x + "':y=0,setsar=1",
               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

sw::VideoInfo probed(const std::string& path) {
    auto v = sw::Probe(swtest::ffmpeg(), path);
    EXPECT_TRUE(v.has_value()) << path << ": " << (v ? "" : v.error().msg);
    return v ? *v : sw::VideoInfo{};
}

TEST(ScrollDetect, RealSources) {
    struct Case {
        const char* what;
        std::string path;
        Expect want;
        const char* sentenceStart;
    };
    const std::vector<Case> cases = {
        // Analysed 960 wide: 20 px a frame is 50 analysis pixels between
        // kept frames 0.2 s apart, 1920 * 50 / 960 / 0.2 = 500 px/s.
        {"20 px a frame to the left", artworkClip("scrolls_left_20px.mp4", "n*20"),
         {true, "left", 500, false, 1}, "scrolls left at about 500 px/s"},
        {"20 px a frame to the right", artworkClip("scrolls_right_20px.mp4", "(99-n)*20"),
         {true, "right", 500, false, 1}, "scrolls right at about 500 px/s"},
        {"still artwork", artworkClip("still_artwork.mp4", "0"), {false, "", 0, false, 0}, "doesn't scroll"},
        // 0.36 s at 25 fps: kept frames 0 and 5 only.
        {"too short to tell",
         swtest::fixture("scrolls_left_short.mp4",
                         {"-f", "lavfi", "-i", "testsrc=s=640x120:r=25:d=0.36,scroll=h=0.01", "-c:v", "libx264",
                          "-preset", "ultrafast", "-pix_fmt", "yuv420p"}),
         {false, "", 0, false, 0}, "doesn't scroll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sw::DetectScroll(swtest::ffmpeg(), probed(c.path));
        ASSERT_TRUE(r.has_value()) << r.error().msg;
        expectInfo(*r, c.want);
        EXPECT_TRUE(r->Describe().starts_with(c.sentenceStart)) << r->Describe();
    }
    expectNoChildLeft();
}

TEST(ScrollDetect, NoPicture) {
    // 15 columns: too narrow to analyse, though ffmpeg reads it well.
    const std::string narrow = swtest::fixture(
        "narrow_15px.mkv", {"-f", "lavfi", "-i", "testsrc=s=15x64:r=25:d=1", "-c:v", "ffv1"});
    sw::VideoInfo src = probed(narrow);
    EXPECT_EQ(src.Width, 15);
    sw::VideoInfo flat = probed(artworkClip("still_artwork.mp4", "0"));
    flat.Height = 0;
    for (const auto& v : {src, flat}) {
        auto r = sw::DetectScroll(swtest::ffmpeg(), v);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().msg, "no picture");
    }
}

TEST(ScrollDetect, UnreadableSourceDoesNotScroll) {
    const std::string dir = swtest::scratchDir();
    sw::VideoInfo src;
    src.Path = dir + "/missing.mp4";
    src.Width = 640;
    src.Height = 120;
    src.FPS = 25;
    auto r = sw::DetectScroll(swtest::ffmpeg(), src);
    ASSERT_TRUE(r.has_value()) << r.error().msg;
    EXPECT_FALSE(r->Scrolling);
    EXPECT_EQ(r->Share, 0);

    auto bad = sw::DetectScroll(dir + "/no-such-ffmpeg", src);
    EXPECT_FALSE(bad.has_value());
    expectNoChildLeft();
}

}  // namespace
