// The executable run as a user would run it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;
using swtest::run;

namespace {

// A 2-second 320x180 clip at 25 fps with no audio track.
std::string clip() {
    return swtest::fixture("cli_testsrc.mp4", {"-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=2", "-c:v", "libx264",
                                               "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

std::string ffmpegDir() { return fs::path(swtest::ffmpeg()).parent_path().string(); }

// Every run gets its own configuration folder so nothing leaks between tests.
std::vector<std::string> env(std::vector<std::string> extra = {}) {
    // Adds a fresh scratch folder as XDG_CONFIG_HOME to whatever variables the caller passes.
    extra.push_back("XDG_CONFIG_HOME=" + swtest::scratchDir());
    return extra;
}

// Expected at the start of stdout in the runs below that check it.
const std::string banner = "Stripwright 1.5.0 on linux/amd64 · © 2026 Morlo\n";

}  // namespace

TEST(CLI, VenuesJsonNeedsNoFFmpeg) {
    // PATH points nowhere, so no ffmpeg can be found. The word after --venues-json is ignored, and
    // stdout must match the stored file byte for byte.
    auto r = run(swtest::stripwrightBin(), {"--venues-json", "ignored"}, env({"PATH=/nonexistent"}));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    auto golden = sw::readFile(std::string(SW_SOURCE_DIR) + "/tests/screens/venues.golden.json");
    ASSERT_TRUE(golden);
    EXPECT_EQ(r.out, *golden);
}

TEST(CLI, NoFFmpegAnywhereStops) {
    // In both cases, even with STRIPKIT_FFMPEG naming a working ffmpeg, the run must stop with
    // status 1 and the same date-time-prefixed message on stderr.
    for (auto extra : {std::vector<std::string>{"PATH=/nonexistent"},
                       std::vector<std::string>{"PATH=/nonexistent", "STRIPKIT_FFMPEG=" + swtest::ffmpeg()}}) {
        auto r = run(swtest::stripwrightBin(), {"--render", clip()}, env(extra));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ffmpeg not found: )"
                                                       R"(bundled ffmpeg not found\n)")))
            << r.err;
    }
}

TEST(CLI, OnlyOptionsPrintsTheBanner) {
    // With options but no input, the banner is all that is printed and the status is 0. The size
    // uses a capital X, which is accepted.
    auto r = run(swtest::stripwrightBin(), {"--render", "--size", "1408X136", "--fps", "25"}, env());
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "");
}

TEST(CLI, BadSizesStopBeforeAnyInput) {
    struct Case {
        std::vector<std::string> words;
        std::string err;
    } cases[] = {
        {{"--size", "1408"}, "bad --size \"1408\" (use WIDTHxHEIGHT, e.g. 1408x136)\n"},
        {{"--size", "wide"}, "bad --size \"wide\" (use WIDTHxHEIGHT, e.g. 1408x136)\n"},
        {{"--format", "hap", "--size", "1410x136"}, "HAP needs sizes divisible by 4; 1410x136 isn't\n"},
        {{"--size", "1408x136", "--size", "15x80"}, "15x80 isn't a usable size (use even numbers, at least 16)\n"},
        {{"--detect", "--size", "33000x80"}, "33000x80 isn't a usable size (use even numbers, at least 16)\n"},
    };
    // Every case must stop with status 2 after the banner. 1408 lacks a height and "wide" is no
    // size. 1410 is not divisible by 4 (1410 / 4 = 352.5), as HAP needs. 15x80 is odd and under
    // 16, and it is still caught after a valid size. 33000 is out of range.
    for (auto& c : cases) {
        // The missing input would fail if it were touched.
        auto words = c.words;
        words.insert(words.begin(), "--render");
        // Reading this input would give a file-not-found error, so getting the size message proves
        // that sizes are checked before any input.
        words.push_back("/nonexistent/clip.mp4");
        auto r = run(swtest::stripwrightBin(), words, env());
        EXPECT_EQ(r.code, 2) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, banner);
    }
}

TEST(CLI, DetectReportsEachInputAndCarriesOnAfterAFailure) {
    std::string dir = swtest::scratchDir();
    // The name holds an apostrophe, double quotes, a long dash and an accented letter.
    std::string odd = dir + "/it's a \"clip\" — é.mp4";
    fs::copy_file(clip(), odd);
    // The missing file comes first. Its error goes to stderr and the second input is still
    // analysed. The status is 1 because one input failed.
    auto r = run(swtest::stripwrightBin(), {"--render", "--detect", dir + "/missing.mp4", odd}, env());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, dir + "/missing.mp4: file not found\n");
    // The report names the file by its base name, then gives size, rate, length and a six-digit
    // upper-case hex background, with the scroll verdict on the next line.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(banner +
                                                   "it's a \"clip\" — é\\.mp4: 320x180 25fps 2\\.00s, background "
                                                   "#[0-9A-F]{6}\n"
                                                   "  content: doesn't scroll \\(steady share 0\\.00, \\d+\\.\\ds\\)\n")))
        << r.out;
}

TEST(CLI, ValueOptionStandingLastIsAnInput) {
    // --fps with no value after it is taken as an input path, which is then not found.
    auto r = run(swtest::stripwrightBin(), {"--render", "--detect", clip(), "--fps"}, env());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "--fps: file not found\n");
}

TEST(CLI, UnreadableFileIsReported) {
    std::string dir = swtest::scratchDir();
    std::ofstream(dir + "/notes.txt") << "not a video\n";
    std::ofstream(dir + "/empty.mp4");
    // A text file and a zero-byte file both fail with the same message, and each one is reported.
    auto r = run(swtest::stripwrightBin(), {"--render", "--detect", dir + "/notes.txt", dir + "/empty.mp4"}, env());
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, dir + "/notes.txt: this file doesn't look like a video ffmpeg can read\n" + dir +
                         "/empty.mp4: this file doesn't look like a video ffmpeg can read\n");
}

TEST(CLI, BrokenFFmpegOverrideFailsEachInputCleanly) {
    std::string dir = swtest::scratchDir();
    std::string notExec = dir + "/ffmpeg";
    // The script has no execute bit, so the override cannot run. The input then fails with the
    // not-a-video message and status 1.
    std::ofstream(notExec) << "#!/bin/sh\nexit 0\n";  // no execute permission
    auto r = run(swtest::stripwrightBin(), {"--render", "--detect", clip()}, env({"STRIPKIT_FFMPEG=" + notExec}));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, clip() + ": this file doesn't look like a video ffmpeg can read\n");
}

TEST(CLI, BundledFFmpegIsCopiedOnce) {
    // An application folder laid out like a bundle: MacOS/ holds the
    // executable, Resources/ the ffmpeg made for this processor.
    std::string app = swtest::scratchDir();
    std::string cfg = swtest::scratchDir();
    fs::create_directories(app + "/MacOS");
    fs::create_directories(app + "/Resources");
    // Run from MacOS/ with PATH empty, the program can only find the ffmpeg beside it in
    // Resources/.
    fs::copy_file(swtest::stripwrightBin(), app + "/MacOS/stripwright");
    std::string bundled = app + "/Resources/ffmpeg-amd64";
    // The bundled ffmpeg is a shell script that runs the test ffmpeg with the same arguments.
    std::ofstream(bundled) << "#!/bin/sh\nexec " << swtest::ffmpeg() << " \"$@\"\n";
    ::chmod(bundled.c_str(), 0755);
    auto size = *sw::fileSize(bundled);
    // The cached copy's name ends in the bundled file's size in bytes.
    std::string cached = cfg + "/Stripwright/ffmpeg-amd64-" + std::to_string(size);

    auto r = run(app + "/MacOS/stripwright", {"--render", "--detect", clip()},
                 {"PATH=/nonexistent", "XDG_CONFIG_HOME=" + cfg});
    // The bundled ffmpeg is copied into the config folder. No .tmp file may remain, and the copy
    // must match the original.
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(sw::fileExists(cached));
    EXPECT_FALSE(sw::fileExists(cached + ".tmp"));
    EXPECT_EQ(*sw::readFile(cached), *sw::readFile(bundled));

    // Same size present: nothing is copied again.
    std::ofstream(cached, std::ios::trunc) << std::string(size_t(size), '#');
    // The cache was overwritten with as many '#' bytes as the original, so its size still matches.
    // The leading ## shows the program left it alone.
    r = run(app + "/MacOS/stripwright", {"--render", "--size", "16x16"}, {"PATH=/nonexistent", "XDG_CONFIG_HOME=" + cfg});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(sw::readFile(cached)->substr(0, 2), "##");

    // Gone: copied again.
    fs::remove(cached);
    // With the cache removed, this run must copy the bundled file again.
    r = run(app + "/MacOS/stripwright", {"--render", "--size", "16x16"}, {"PATH=/nonexistent", "XDG_CONFIG_HOME=" + cfg});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(*sw::readFile(cached), *sw::readFile(bundled));
}

TEST(CLI, OldConfigFolderMovesOnlyWhenNewIsMissing) {
    std::string cfg = swtest::scratchDir();
    // The old config folder holds a screens file.
    fs::create_directories(cfg + "/Bandsmith");
    std::ofstream(cfg + "/Bandsmith/screens.json") << "[]";
    // With only the old folder present, a run moves it whole to the new name.
    auto r = run(swtest::stripwrightBin(), {"--render", "--size", "16x16"}, {"XDG_CONFIG_HOME=" + cfg});
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(fs::exists(cfg + "/Bandsmith"));
    EXPECT_EQ(*sw::readFile(cfg + "/Stripwright/screens.json"), "[]");

    // The old folder is made again while the new one exists, and this time neither is touched.
    fs::create_directories(cfg + "/Bandsmith");
    run(swtest::stripwrightBin(), {"--render", "--size", "16x16"}, {"XDG_CONFIG_HOME=" + cfg});
    EXPECT_TRUE(fs::exists(cfg + "/Bandsmith"));
    EXPECT_TRUE(fs::exists(cfg + "/Stripwright/screens.json"));

    // --venues-json touches nothing.
    std::string other = swtest::scratchDir();
    fs::create_directories(other + "/Bandsmith");
    // A --venues-json run leaves the old folder where it is.
    run(swtest::stripwrightBin(), {"--venues-json"}, {"XDG_CONFIG_HOME=" + other});
    EXPECT_TRUE(fs::exists(other + "/Bandsmith"));
}

TEST(CLI, RendersEachSizeAndReportsTheLayout) {
    std::string dir = swtest::scratchDir();
    fs::copy_file(clip(), dir + "/ad.mp4");
    // "--fps fast" is not a number: the rate stays 50.
    auto r = run(swtest::stripwrightBin(),
                 {"--render", "--size", "256x32", "--size", "100X16", "--fps", "fast", "--length", "1", "--fit",
                  "center", dir + "/ad.mp4"},
                 env());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The leftover width is split into equal gaps. For 256x32: 4 × 57 = 228, 256 − 228 = 28, so
    // gaps 14/14. For 100x16: 3 × 28 = 84, 100 − 84 = 16, so gaps 8/8. Outputs are named after the
    // input with the size appended.
    std::string want = "  256x32: 4 tiles of 57px, gaps 14/14 -> [" + dir + "/ad_256x32.mp4]\n" +
                       "  100x16: 3 tiles of 28px, gaps 8/8 -> [" + dir + "/ad_100x16.mp4]\n";
    EXPECT_TRUE(r.out.ends_with(want)) << r.out;
    auto probe = sw::parseJson(swtest::ffprobeJson(dir + "/ad_256x32.mp4"));
    ASSERT_TRUE(probe);
    // The unreadable --fps value left the rate at 50 frames per second.
    EXPECT_EQ((*probe)["streams"][0]["r_frame_rate"], "50/1");
    EXPECT_TRUE(fs::exists(dir + "/ad_100x16.mp4"));
}

TEST(CLI, TimecodeSmartFallbackAndHapExecutable) {
    std::string dir = swtest::scratchDir();
    fs::copy_file(clip(), dir + "/ad.mp4");
    // A HAP ffmpeg that notes each run and hands over to the real one.
    std::string hapFF = dir + "/ffmpeg-hap";
    // The wrapper adds a line to hap-runs each time it runs, then runs the real ffmpeg.
    std::ofstream(hapFF) << "#!/bin/sh\necho run >> " << dir << "/hap-runs\nexec " << swtest::ffmpeg() << " \"$@\"\n";
    ::chmod(hapFF.c_str(), 0755);

    auto r = run(swtest::stripwrightBin(),
                 {"--render", "--timecode", "--fps", "25", "--length", "1", "--format", "both", "--size", "128x32",
                  "--fit", "smart", dir + "/ad.mp4"},
                 env({"STRIPKIT_FFMPEG_HAP=" + hapFF}));
    EXPECT_EQ(r.code, 0) << r.err;
    // Smart fit falls back to whole tiles for this narrow clip: 2 × 57 = 114 of 128, leaving 14
    // split 7/7. Format both writes an mp4 and a HAP .mov, and timecode adds _TC to the names.
    EXPECT_TRUE(r.out.ends_with("  128x32: timecode from 00:00:00:00 on the right channel\n"
                                "  128x32: smart extend not possible (this video is too narrow to extend smartly), "
                                "using whole tiles\n"
                                "  128x32: 2 tiles of 57px, gaps 7/7 -> [" +
                                dir + "/ad_128x32_TC.mp4 " + dir + "/ad_128x32_TC_HAP.mov]\n"))
        << r.out;
    // One line in hap-runs: only the .mov encode used the HAP executable.
    EXPECT_EQ(*sw::readFile(dir + "/hap-runs"), "run\n");

    // mp4 never uses the HAP executable; a start that is no timecode shows empty.
    r = run(swtest::stripwrightBin(),
            {"--render", "--timecode", "--tc-start", "soon", "--length", "1", "--size", "128x32", dir + "/ad.mp4"},
            env({"STRIPKIT_FFMPEG_HAP=" + hapFF}));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("  128x32: timecode from  on the right channel\n"), std::string::npos) << r.out;
    // A start that does not look like a timecode shows as empty in the report, its error goes to
    // stderr and the status is 1.
    EXPECT_EQ(r.err, "   timecode \"soon\" should look like 10:00:00:00\n");
    // Still one line: this run makes only an mp4, so the HAP executable is not run again.
    EXPECT_EQ(*sw::readFile(dir + "/hap-runs"), "run\n");
}

TEST(CLI, FailedEncodeIsReportedAndTheRestGoesOn) {
    std::string dir = swtest::scratchDir();
    fs::copy_file(clip(), dir + "/ad.mp4");
    std::string broken = dir + "/ffmpeg-hap";
    // The script prints an encoder error to stderr and exits with 1.
    std::ofstream(broken) << "#!/bin/sh\necho 'Unknown encoder hap' >&2\nexit 1\n";
    ::chmod(broken.c_str(), 0755);
    auto r = run(swtest::stripwrightBin(),
                 {"--render", "--length", "1", "--format", "hap", "--size", "128x32", "--size", "64x16",
                  dir + "/ad.mp4"},
                 env({"STRIPKIT_FFMPEG_HAP=" + broken}));
    EXPECT_EQ(r.code, 1);
    // Each size's failure is reported with the message ffmpeg printed, and the 64x16 size is still
    // worked on after 128x32 fails.
    EXPECT_EQ(r.err, "   ffmpeg failed: Unknown encoder hap\n   ffmpeg failed: Unknown encoder hap\n");
    EXPECT_NE(r.out.find("  64x16: "), std::string::npos);
}
