/*
 * Checks the stripped 1920 × 1080 output, in which the ribbon is cut into 1920 px pieces stacked
 * one ribbon height apart at the left of a black frame. It covers the row arithmetic, output
 * names, exact filter graphs and argument lists, and then a real encode. The last test must run
 * Encode first, because makeStripped reads the H.264 ribbon that Encode wrote.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "core/json.h"
#include "media/probe.h"
#include "tiling/encode.h"
#include "tiling/stripped.h"
#include "support/fixtures.h"

using namespace sw;
namespace fs = std::filesystem;

TEST(Stripped, RowsNamesAndNotes) {
    struct Case {
        int w, h, rows;
        bool fits;
    } cases[] = {{1408, 136, 1, true}, {4000, 80, 3, true},  {13408, 80, 7, true},
                 {13408, 160, 7, false}, {1920, 90, 1, true}, {1922, 90, 2, true}, {1920, 1080, 1, true}};
    // Rows are the width divided by 1920, rounded up: 4000 gives 3, 1922 gives 2 and 13408 gives
    // 7. The strip fits when rows times height stays within 1080, so 7 × 80 = 560 fits and 7 × 160
    // = 1120 doesn't.
    for (auto& c : cases) {
        EXPECT_EQ(stripRows(c.w), c.rows) << c.w;
        EXPECT_EQ(stripFits({c.w, c.h}), c.fits) << c.w << "x" << c.h;
    }
    EXPECT_EQ(stripNote({1408, 136}), "Also saved as 1920 × 1080 stripped: 1 row of 1920 px from the top left");
    EXPECT_EQ(stripNote({4000, 80}), "Also saved as 1920 × 1080 stripped: 3 rows of 1920 px from the top left");
    EXPECT_EQ(stripNote({13408, 160}), "No 1920 × 1080 stripped version: it needs 7 rows of 160 px, more than 1080");

    // The name comes from the H.264 file when there is one, otherwise from the HAP file with _HAP
    // dropped, and the extension follows the format. A HAP name without that pattern keeps its
    // whole name and gains the suffix and .mov.
    EXPECT_EQ(strippedName("/v/clip_1408x136.mp4", "/v/clip_1408x136_HAP.mov", "both"),
              "/v/clip_1408x136_STRIPPED_1920x1080.mp4");
    EXPECT_EQ(strippedName("", "/v/clip_1408x136_HAP.mov", "hap"), "/v/clip_1408x136_STRIPPED_1920x1080.mov");
    EXPECT_EQ(strippedName("/v/clip_1408x136.mov", "", "mov"), "/v/clip_1408x136_STRIPPED_1920x1080.mov");
    EXPECT_EQ(strippedName("", "/v/odd.name", "hap"), "/v/odd.name_STRIPPED_1920x1080.mov");
}

TEST(Stripped, GraphGoldens) {
    // The graph has a black colour source at the output rate, and the input is split once per row.
    // Each piece is cropped and overlaid onto the previous result at y = row × height, with
    // shortest=1 ending the output with the ribbon, and then converted to yuv420p.
    EXPECT_EQ(strippedGraph({1408, 136}, 50),
              "color=c=black:s=1920x1080:r=50[b0];[0:v]setsar=1,split=1[s0];[s0]crop=1408:136:0:0[c0];"
              "[b0][c0]overlay=x=0:y=0:shortest=1[b1];[b1]format=yuv420p[v]");
    // 29.97 is written as 30000/1001, and the third crop is only 4000 − 3840 = 160 px wide.
    EXPECT_EQ(strippedGraph({4000, 80}, 29.97),
              "color=c=black:s=1920x1080:r=30000/1001[b0];[0:v]setsar=1,split=3[s0][s1][s2]"
              ";[s0]crop=1920:80:0:0[c0];[b0][c0]overlay=x=0:y=0:shortest=1[b1]"
              ";[s1]crop=1920:80:1920:0[c1];[b1][c1]overlay=x=0:y=80:shortest=1[b2]"
              ";[s2]crop=160:80:3840:0[c2];[b2][c2]overlay=x=0:y=160:shortest=1[b3]"
              ";[b3]format=yuv420p[v]");
    Options o = DefaultOptions();
    o.TC = true;
    o.TCStart = "01:00:00:00";
    auto a = strippedArgs("/v/r.mp4", {1408, 136}, o, 50, "/v/r_STRIPPED_1920x1080.mp4");
    // Sixteen fixed leading arguments come first; the audio is optional through 0:a? and is copied
    // without re-encoding.
    std::vector<std::string> head = {"-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats", "-i",
                                     "/v/r.mp4", "-filter_complex", strippedGraph({1408, 136}, 50), "-map", "[v]",
                                     "-map", "0:a?", "-c:a", "copy"};
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 16), head);
    // The codec block matches videoCodecArgs exactly, 24 items for these options, and because TC
    // is set the timecode follows it.
    EXPECT_EQ(std::vector<std::string>(a.begin() + 16, a.begin() + 40), videoCodecArgs(50, o));
    EXPECT_EQ(std::vector<std::string>(a.begin() + 40, a.end()),
              (std::vector<std::string>{"-timecode", "01:00:00:00", "-r", "50", "-movflags", "+faststart", "-brand",
                                        "mp42", "/v/r_STRIPPED_1920x1080.mp4"}));
}

TEST(Stripped, RealFilesStackRowsOnBlack) {
    // A bright source, so ribbon pixels stand out from the black frame.
    std::string clip = swtest::fixture(
        "stripped_white.mp4",
        {"-f", "lavfi", "-i", "color=c=white:s=160x90:r=10:d=1", "-c:v", "libx264", "-preset", "ultrafast",
         "-pix_fmt", "yuv420p"});
    // OutputFiles builds names from src->Path, so probing a copy in a scratch directory keeps the
    // outputs away from the shared fixture.
    std::string dir = swtest::scratchDir();
    fs::copy_file(clip, dir + "/clip.mp4");
    auto src = Probe(swtest::ffmpeg(), dir + "/clip.mp4");
    ASSERT_TRUE(src);
    struct Case {
        Size size;
        std::vector<std::pair<int, int>> bright, black;
    } cases[] = {
        {{1408, 136}, {{10, 10}, {1400, 130}}, {{1420, 60}, {100, 150}, {1900, 1070}}},
        {{4000, 80}, {{10, 10}, {1910, 70}, {10, 100}, {1910, 150}, {150, 200}}, {{170, 200}, {100, 250}, {960, 600}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.size.W);
        Options o = DefaultOptions();
        o.Fit = "cut";
        o.Format = "mp4";
        // A rate of 10 and a length of 1 s match the fixture clip and keep the encode short.
        o.FPS = 10;
        o.Duration = 1;
        Outputs files = OutputFiles(src->Path, c.size, o);
        Context ctx;
        ASSERT_TRUE(Encode(ctx, swtest::ffmpeg(), *src, c.size, o, files, nullptr));
        std::string out = strippedName(files.H264, files.HAP, o.Format);
        std::vector<double> progress;
        auto r = makeStripped(ctx, swtest::ffmpeg(), *src, c.size, files.H264, o, out,
                              [&](double f) { progress.push_back(f); });
        ASSERT_TRUE(r) << r.error().msg;
        // The progress callback must finish at exactly 1.0.
        EXPECT_EQ(progress.back(), 1.0);
        auto probe = parseJson(swtest::ffprobeJson(out));
        ASSERT_TRUE(probe);
        EXPECT_EQ((*probe)["streams"][0]["width"], 1920);
        EXPECT_EQ((*probe)["streams"][0]["height"], 1080);
        EXPECT_EQ((*probe)["streams"][1]["codec_name"], "aac");  // the ribbon's sound, copied
        auto rgb = swtest::grabRGB(out, 1920, 1080, 0.5);
        ASSERT_FALSE(rgb.empty());
        // A green value above 200 marks ribbon white and one below 30 marks the black background,
        // sampled from the frame grabbed at 0.5 s.
        for (auto [x, y] : c.bright) EXPECT_GT(swtest::pixelAt(rgb, 1920, x, y).g, 200) << x << "," << y;
        for (auto [x, y] : c.black) EXPECT_LT(swtest::pixelAt(rgb, 1920, x, y).g, 30) << x << "," << y;
    }
}
