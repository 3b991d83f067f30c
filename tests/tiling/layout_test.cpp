/*
 * Checks how strips are planned and rendered. PlanLayout turns the source and strip sizes into a
 * tile width, a tile count, a start offset, an end gap and a stretch for each fit mode, and
 * ResolveMode decides the mode when none is named. FilterGraph renders the plan as ffmpeg text: it
 * scales one tile, optionally sets the rate, then doubles with split and hstack until there are
 * enough tiles. Finally it crops, then pads with the background or rescales.
 */
#include <gtest/gtest.h>

#include "tiling/filter_graph.h"
#include "tiling/layout.h"

using namespace sw;

namespace {
// Only the size varies; the other fields are fixed.
VideoInfo source(int w, int h) { return VideoInfo{.Path = "/v/clip.mov", .Name = "clip.mov", .Width = w, .Height = h, .FPS = 25}; }
Options fit(const char* mode, double fps = 0, const char* bg = "") {
    Options o = DefaultOptions();
    o.Fit = mode;
    o.FPS = fps;
    o.Background = bg;
    return o;
}
}  // namespace

TEST(Layout, PlansEachMode) {
    struct Case {
        int sw, sh, w, h, tile;
        int centerTiles, offset, gapEnd, cutTiles, wrapTiles;
        double stretch;
        const char* autoMode;
    } cases[] = {
        {1920, 1080, 1408, 136, 242, 5, 99, 99, 6, 6, 1408.0 / 1452, "center"},
        {1280, 720, 1408, 136, 242, 5, 99, 99, 6, 6, 1408.0 / 1452, "center"},
        {3840, 1080, 1408, 136, 484, 2, 220, 220, 3, 3, 1408.0 / 1452, "center"},
        {1920, 1080, 13408, 80, 142, 94, 30, 30, 95, 94, 13408.0 / 13348, "center"},
        {1920, 1080, 242, 136, 242, 1, 0, 0, 1, 1, 1.0, "center"},
        {1920, 108, 1408, 136, 2418, 1, -505, 0, 1, 1, 1408.0 / 2418, "smart"},
        {900, 136, 1408, 136, 900, 1, 254, 254, 2, 2, 1408.0 / 1800, "smart"},  // between one and two tiles
        {241, 136, 1408, 136, 241, 5, 101, 102, 6, 6, 1408.0 / 1446, "center"},  // odd pixel goes right
        {1, 1000, 64, 16, 1, 64, 0, 0, 64, 64, 1.0, "center"},                  // tile never below 1 px
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h);
        VideoInfo src = source(c.sw, c.sh);
        Size size{c.w, c.h};
        EXPECT_EQ(TileWidth(src, c.h), c.tile);
        Layout center = PlanLayout(src, size, fit("center"));
        EXPECT_EQ(center.TileW, c.tile);
        EXPECT_EQ(center.Tiles, c.centerTiles);
        EXPECT_EQ(center.Offset, c.offset);
        EXPECT_EQ(center.GapEnd, c.gapEnd);
        // Only wrap stretches; the other modes plan a stretch of 0.
        EXPECT_EQ(center.Stretch, 0);
        Layout cut = PlanLayout(src, size, fit("cut"));
        EXPECT_EQ(cut.Tiles, c.cutTiles);
        EXPECT_EQ(cut.Offset, 0);
        EXPECT_EQ(cut.GapEnd, 0);
        Layout wrap = PlanLayout(src, size, fit("wrap"));
        EXPECT_EQ(wrap.Tiles, c.wrapTiles);
        EXPECT_DOUBLE_EQ(wrap.Stretch, c.stretch);
        EXPECT_EQ(ResolveMode(src, size, fit("auto")), c.autoMode);
        EXPECT_EQ(ResolveMode(src, size, fit("")), c.autoMode);
        // Empty and unknown mode names resolve the same way as "auto".
        EXPECT_EQ(ResolveMode(src, size, fit("sideways")), c.autoMode);
        // Planning with "auto" or "smart" is planning with "center".
        for (const char* same : {"auto", "smart", "other"}) {
            Layout l = PlanLayout(src, size, fit(same));
            EXPECT_EQ(l.Tiles, center.Tiles);
            EXPECT_EQ(l.Offset, center.Offset);
        }
    }
}

TEST(Layout, ExplicitModesStay) {
    // A tile of 2418 px is wider than the 1408 px strip, the case where the plans above resolve
    // "auto" to "smart".
    VideoInfo src = source(1920, 108);  // auto would pick smart here
    for (const char* mode : {"center", "cut", "wrap", "smart"})
        EXPECT_EQ(ResolveMode(src, {1408, 136}, fit(mode)), mode);
}

TEST(Layout, Json) {
    // The stretch key appears only when the stretch is non-zero.
    EXPECT_EQ(dumpJson(toJson(Layout{242, 5, 99, 99, 0})), R"({"tileW":242,"tiles":5,"offset":99,"gapEnd":99})");
    EXPECT_EQ(dumpJson(toJson(Layout{242, 6, 0, 0, 0.5})),
              R"({"tileW":242,"tiles":6,"offset":0,"gapEnd":0,"stretch":0.5})");
}

TEST(FilterGraph, GoldenTexts) {
    const std::string scale242 =
        "[0:v]scale=242:136:flags=lanczos+accurate_rnd+full_chroma_int+full_chroma_inp:out_color_matrix=bt601:"
        "out_range=tv,setsar=1";
    const std::string doubling3 =
        ";[s0]split[a1][b1];[a1][b1]hstack=inputs=2[s1]"
        ";[s1]split[a2][b2];[a2][b2]hstack=inputs=2[s2]"
        ";[s2]split[a3][b3];[a3][b3]hstack=inputs=2[s3]";
    struct Case {
        VideoInfo src;
        Size size;
        Options opts;
        std::string want;
    } cases[] = {
        {source(1920, 1080), {1408, 136}, fit("center", 50, "#102030"),
         scale242 + ",fps=50[s0]" + doubling3 + ";[s3]crop=1210:136:0:0,pad=1408:136:99:0:color=0x102030[pre]"},
        {source(1920, 1080), {1408, 136}, fit("cut", 0), scale242 + "[s0]" + doubling3 + ";[s3]crop=1408:136:0:0[pre]"},
        {source(1920, 1080), {1408, 136}, fit("wrap", 29.97),
         scale242 + ",fps=30000/1001[s0]" + doubling3 +
             ";[s3]crop=1452:136:0:0,scale=1408:136:flags=lanczos+accurate_rnd+full_chroma_int+full_chroma_inp[pre]"},
        {source(1920, 108), {1408, 136}, fit("center", 0),
         "[0:v]scale=2418:136:flags=lanczos+accurate_rnd+full_chroma_int+full_chroma_inp:out_color_matrix=bt601:"
         "out_range=tv,setsar=1[s0];[s0]crop=1408:136:505:0[pre]"},
        {source(1920, 1080), {242, 136}, fit("center", 0), scale242 + "[s0];[s0]crop=242:136:0:0[pre]"},
        {source(1920, 1080), {484, 136}, fit("wrap", 0),
         scale242 + "[s0];[s0]split[a1][b1];[a1][b1]hstack=inputs=2[s1];[s1]crop=484:136:0:0[pre]"},
        {source(1920, 1080), {1408, 136}, fit("center", 0, "not a colour"),
         scale242 + "[s0]" + doubling3 + ";[s3]crop=1210:136:0:0,pad=1408:136:99:0:color=0x000000[pre]"},
    };
    for (auto& c : cases) EXPECT_EQ(FilterGraph(c.src, c.size, c.opts), c.want);
}

TEST(FilterGraph, NinetyFourTilesNeedSevenDoublings) {
    // 94 tiles need 2^7 = 128, since 64 is too few, so [s7] is the last doubling and [s8] never
    // appears.
    std::string g = FilterGraph(source(1920, 1080), {13408, 80}, fit("center", 50));
    EXPECT_NE(g.find("hstack=inputs=2[s7];[s7]crop=13348:80:0:0,pad=13408:80:30:0:color=0x000000[pre]"),
              std::string::npos);
    EXPECT_EQ(g.find("[s8]"), std::string::npos);
}
