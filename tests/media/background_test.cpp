#include "media/background.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

TEST(BackgroundYuv601, ConvertsLimitedRangeAndClamps) {
    struct Case {
        int y, u, v;
        sw::RGB want;
    };
    const std::vector<Case> cases = {
        {16, 128, 128, {0, 0, 0}},        // limited-range black
        {235, 128, 128, {255, 255, 255}}, // limited-range white
        {128, 128, 128, {130, 130, 130}},
        {81, 90, 240, {254, 0, 0}},       // pure red after a round trip
        {41, 240, 110, {0, 0, 255}},      // pure blue after a round trip
        {0, 0, 0, {0, 136, 0}},           // outside the range: limited, not rejected
        {255, 255, 255, {255, 125, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "Y" << c.y << " U" << c.u << " V" << c.v);
        EXPECT_EQ(sw::yuv601ToRGB(c.y, c.u, c.v), c.want);
    }
}

struct YUV {
    std::uint8_t y, u, v;
};

constexpr int kW = 192, kH = 48, kPlane = kW * kH;

// One planar 4:4:4 analysis frame, painted in rectangles.
struct Frame {
    std::string bytes = std::string(3 * kPlane, '\0');

    explicit Frame(YUV fill) { paint(0, 0, kW, kH, fill); }
    // Columns x0 up to x1 and rows y0 up to y1, the ends excluded.
    Frame& paint(int x0, int y0, int x1, int y1, YUV c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                bytes[y * kW + x] = char(c.y);
                bytes[kPlane + y * kW + x] = char(c.u);
                bytes[2 * kPlane + y * kW + x] = char(c.v);
            }
        return *this;
    }
};

// A frame whose sampled border (columns 0, 1, 190, 191 and rows 0, 47) is
// one colour and whose inside, the bulk of the picture, is another.
Frame ringed(YUV ring, YUV inside = {200, 60, 200}) {
    Frame f(ring);
    f.paint(2, 1, kW - 2, kH - 1, inside);
    return f;
}

std::string join(const std::vector<Frame>& frames) {
    std::string s;
    for (const auto& f : frames) s += f.bytes;
    return s;
}

std::vector<Frame> repeat(const Frame& f, int n) { return std::vector<Frame>(size_t(n), f); }

std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr YUV kBlack{16, 128, 128};
// Near-identical greys in one coarse bucket (Y 100-103, U 124-127, V 128-131).
constexpr YUV kShadeA{101, 126, 129};  // #65635F
constexpr YUV kShadeB{100, 127, 128};
constexpr YUV kShadeC{102, 124, 131};

TEST(BackgroundFromFrames, PicksTheCommonestBorderColour) {
    // Side columns (192 samples plus the 8 corners counted twice: 200)
    // against 196 samples of the top and bottom rows: only counting the
    // corners twice lets the sides win.
    Frame corners({230, 40, 90});
    corners.paint(0, 0, 2, kH, kBlack).paint(kW - 2, 0, kW, kH, kBlack);
    corners.paint(2, 0, 100, 1, {235, 128, 128}).paint(2, kH - 1, 100, kH, {235, 128, 128});
    corners.paint(2, 1, kW - 2, kH - 1, {81, 90, 240});  // the inside, never sampled

    struct Case {
        const char* what;
        std::vector<Frame> frames;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"border, not the inside", {ringed(kBlack)}, "#000000"},
        {"corners count twice", {corners}, "#000000"},
        {"60% of shades in one bucket beat a single colour's 40%",
         repeat(ringed(kBlack), 4) + repeat(ringed(kShadeA), 3) + repeat(ringed(kShadeB), 2) +
             repeat(ringed(kShadeC), 1),
         "#65635F"},
        {"a single colour's 60% beats 40% of shades",
         repeat(ringed(kBlack), 6) + repeat(ringed(kShadeA), 2) + repeat(ringed(kShadeB), 1) +
             repeat(ringed(kShadeC), 1),
         "#000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sw::backgroundFromFrames(join(c.frames));
        ASSERT_TRUE(r.has_value()) << r.error().msg;
        EXPECT_EQ(*r, c.want);
    }
}

TEST(BackgroundFromFrames, OnlyWholeFramesCount) {
    const std::string grey = ringed({128, 128, 128}).bytes;
    const std::string white = ringed({235, 128, 128}).bytes;

    auto r = sw::backgroundFromFrames(grey + white.substr(0, white.size() - 1));
    ASSERT_TRUE(r.has_value()) << r.error().msg;
    EXPECT_EQ(*r, "#828282");

    for (const std::string& none : {std::string(), white.substr(0, white.size() - 1)}) {
        SCOPED_TRACE(none.size());
        auto e = sw::backgroundFromFrames(none);
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error().msg, "could not read frames");
    }
}

void expectNoChildLeft() {
    int status = 0;
    pid_t p = ::waitpid(-1, &status, WNOHANG);
    EXPECT_LE(p, 0) << "child " << p << " was left unreaped";
}

// Detection looks only at the source's path.
sw::VideoInfo source(const std::string& path) {
    sw::VideoInfo v;
    v.Path = path;
    return v;
}

std::string lavfiClip(const std::string& name, const std::string& graph) {
    return swtest::fixture(name, {"-f", "lavfi", "-i", graph, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                  "yuv420p"});
}

TEST(BackgroundDetect, RealSources) {
    struct Case {
        const char* what;
        std::string path;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"solid black", lavfiClip("solid_black.mp4", "color=c=black:s=320x80:r=25:d=1"), "#000000"},
        {"solid white", lavfiClip("solid_white.mp4", "color=c=white:s=320x80:r=25:d=1"), "#FFFFFF"},
        // Red is stored as Y 81, U 90, V 240, which reads back as 254, 0, 0.
        {"solid red", lavfiClip("solid_red.mp4", "color=c=red:s=320x80:r=25:d=1"), "#FE0000"},
        // Blue is stored as Y 41, U 240, V 110, which reads back exactly.
        {"white card on blue",
         lavfiClip("white_card_on_blue.mp4",
                   "color=c=blue:s=320x80:r=25:d=1,drawbox=x=24:y=12:w=272:h=56:color=white:t=fill"),
         "#0000FF"},
        // Grey 128 is stored as Y 126, which reads back as 128. Sampled at 2
        // frames a second, 0.4 s gives a single frame.
        {"a single frame's worth", lavfiClip("grey_0.4s.mp4", "color=c=0x808080:s=320x80:r=25:d=0.4"), "#808080"},
        // 20 s of blue then 25 s of red: only the first 30 s are looked at.
        {"first 30 seconds only",
         swtest::fixture("blue_20s_then_red_25s.mp4",
                         {"-filter_complex",
                          "color=c=blue:s=64x16:r=5:d=20[a];color=c=red:s=64x16:r=5:d=25[b];[a][b]concat=n=2:v=1:a=0",
                          "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}),
         "#0000FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = sw::DetectBackground(swtest::ffmpeg(), source(c.path));
        ASSERT_TRUE(r.has_value()) << r.error().msg;
        EXPECT_EQ(*r, c.want);
    }
    expectNoChildLeft();
}

TEST(BackgroundDetect, UndecodableSourcesHaveNoFrames) {
    const std::string dir = swtest::scratchDir();
    std::ofstream(dir + "/notes.mp4") << "These are not the frames you are looking for.\n";
    std::ofstream(dir + "/empty.mp4");
    const std::vector<std::string> paths = {
        dir + "/notes.mp4",
        dir + "/empty.mp4",
        dir + "/missing.mp4",
        swtest::fixture("tone_1s.wav", {"-f", "lavfi", "-i", "sine=f=440:d=1"}),
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        auto r = sw::DetectBackground(swtest::ffmpeg(), source(path));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().msg, "could not read frames");
    }
    expectNoChildLeft();
}

TEST(BackgroundDetect, UnrunnableFfmpegIsAnError) {
    const std::string dir = swtest::scratchDir();
    const std::string notExecutable = dir + "/ffmpeg";
    std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
    ::chmod(notExecutable.c_str(), 0644);
    sw::VideoInfo src = source(lavfiClip("solid_black.mp4", "color=c=black:s=320x80:r=25:d=1"));
    for (const std::string& program : {notExecutable, dir + "/no-such-ffmpeg"}) {
        SCOPED_TRACE(program);
        auto r = sw::DetectBackground(program, src);
        ASSERT_FALSE(r.has_value());
        EXPECT_FALSE(r.error().msg.empty());
        expectNoChildLeft();
    }
}

}  // namespace
