/*
 * Pins down the option helpers with table-driven cases: the defaults and the fallbacks that outFPS
 * and OutDuration take when an option is zero, size validation messages for each format,
 * frame-rate text, background colour normalising, size parsing and the JSON round trip. Each row
 * pairs an input with the exact expected result or error text, so any reworded message fails a
 * test.
 */
#include <gtest/gtest.h>

#include "tiling/options.h"

using namespace sw;

TEST(Options, DefaultsAndEffectiveValues) {
    Options o = DefaultOptions();
    EXPECT_EQ(o.FPS, 50);
    EXPECT_EQ(o.Duration, 30);
    EXPECT_EQ(o.Fit, "auto");
    EXPECT_EQ(o.BitrateMbps, 10);
    EXPECT_EQ(o.Format, "");
    VideoInfo v25{.FPS = 25, .Duration = 12.5};
    VideoInfo none{};
    EXPECT_EQ(outFPS(o, v25), 50);
    // Zero FPS means follow the source, 25 here; a VideoInfo with no rate falls back to 30.
    o.FPS = 0;
    EXPECT_EQ(outFPS(o, v25), 25);
    EXPECT_EQ(outFPS(o, none), 30);
    EXPECT_EQ(OutDuration(o, v25), 30);
    // Zero duration likewise follows the source, 12.5 s, and stays 0 when the source gives none.
    o.Duration = 0;
    EXPECT_EQ(OutDuration(o, v25), 12.5);
    EXPECT_EQ(OutDuration(o, none), 0);
}

TEST(Options, ValidSize) {
    const std::string usable = "isn't a usable size (use even numbers, at least 16)";
    struct Case {
        Size s;
        const char* format;
        std::string want;  // empty: accepted
    } cases[] = {
        {{16, 16}, "mp4", ""},
        {{16, 16}, "hap", ""},
        {{16, 16}, "both", ""},
        {{14, 16}, "mp4", "14x16 " + usable},
        {{17, 16}, "mp4", "17x16 " + usable},
        {{16, 15}, "mov", "16x15 " + usable},
        {{32768, 8192}, "mp4", ""},
        {{32770, 136}, "mp4", "32770x136 " + usable},
        {{1408, 8194}, "mp4", "1408x8194 " + usable},
        {{1410, 136}, "mp4", ""},
        {{1410, 136}, "mov", ""},
        {{1410, 136}, "hap", "HAP needs sizes divisible by 4; 1410x136 isn't"},
        {{1410, 136}, "both", "HAP needs sizes divisible by 4; 1410x136 isn't"},
        {{1409, 136}, "hap", "1409x136 " + usable},
        {{-16, 16}, "mp4", "-16x16 " + usable},
    };
    // The rows show the rules: both sides must be even and at least 16. Sizes up to 32768 wide and
    // 8192 high pass, while 32770 or 8194 fail. hap and both also need multiples of 4, so 1410 is
    // rejected because 1410 mod 4 is 2. An odd size gets the general message first, as 1409x136
    // hap shows.
    for (auto& c : cases) {
        auto r = validSize(c.s, c.format);
        if (c.want.empty()) EXPECT_TRUE(r) << c.s.W << "x" << c.s.H << " " << c.format;
        else {
            // ASSERT stops the loop body here, so error() is only read from a failed result.
            ASSERT_FALSE(r) << c.s.W << "x" << c.s.H << " " << c.format;
            EXPECT_EQ(r.error().msg, c.want);
        }
    }
}

TEST(Options, FmtFPS) {
    struct Case {
        double fps;
        const char* want;
    } cases[] = {{29.97, "30000/1001"}, {29.965, "30000/1001"}, {29.95, "29.95"}, {24, "24"},
                 {23.97, "24000/1001"}, {23.976, "24000/1001"}, {59.94, "60000/1001"}, {25, "25"},
                 {50, "50"}, {12.5, "12.5"}, {30, "30"}};
    // Rates close to an NTSC rate, such as 29.965 or 23.97, become its exact fraction; 29.95 is
    // too far and stays decimal, and whole or half rates print plainly.
    for (auto& c : cases) EXPECT_EQ(fmtFPS(c.fps), c.want) << c.fps;
}

TEST(Options, BgHex) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {{"  #ff8800 ", "FF8800"}, {"ff8800", "FF8800"}, {"#fff", "000000"},  {"", "000000"},
                 {"#12345g", "000000"},    {"##ff8800", "000000"}, {"0x1234", "000000"}, {"-12345", "000000"},
                 {"#A0b1C2", "A0B1C2"}};
    // Only six hex digits are kept, with one optional # and surrounding spaces, and the result is
    // upper-cased; short forms, bad digits, a doubled # or a 0x prefix all give 000000.
    for (auto& c : cases) EXPECT_EQ(bgHex(c.in), c.want) << c.in;
}

TEST(Options, ParseSize) {
    EXPECT_EQ(parseSize("1408x136"), (Size{1408, 136}));
    EXPECT_EQ(parseSize("1408x136px"), (Size{1408, 136}));
    EXPECT_EQ(parseSize(" 1408x 136"), (Size{1408, 136}));
    // Leading spaces and a space after the x are accepted, but a space before the x is not, and a
    // trailing px is ignored.
    EXPECT_FALSE(parseSize("1408 x136"));
    EXPECT_FALSE(parseSize("1408"));
    EXPECT_FALSE(parseSize("wide"));
    EXPECT_FALSE(parseSize("1408X136"));  // the command line lower-cases first
    EXPECT_FALSE(parseSize("x136"));
}

TEST(Options, JsonLeavesOutTheRuntimeFields) {
    Options o = DefaultOptions();
    o.TC = true;
    o.Suffix = "_TC";
    o.FPS = 29.97;
    // TC and Suffix are absent from the output, and setting TC leaves the timecode field empty.
    std::string s = dumpJson(toJson(o));
    EXPECT_EQ(s, R"({"fps":29.97,"duration":30,"fit":"auto","background":"","bitrateMbps":10,"format":"",)"
                 R"("fileNames":"","screenFps":false,"screenLen":false,"timecode":"","tcStart":"","content":""})");
    Options back;
    // The key FPS is read even though toJson writes fps, and the unknown key bogus doesn't stop
    // the read.
    readOptions(*parseJson(R"({"FPS": 25, "format": "hap", "screenFps": true, "bogus": 1})"), back);
    EXPECT_EQ(back.FPS, 25);
    EXPECT_EQ(back.Format, "hap");
    EXPECT_TRUE(back.ScreenFPS);
}
