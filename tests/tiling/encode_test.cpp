// Real encodes read back with ffprobe and decoded frames.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/text.h"
#include "media/probe.h"
#include "tiling/encode.h"
#include "tiling/layout.h"
#include "support/fixtures.h"
#include "support/probe_json.h"

using namespace sw;
namespace fs = std::filesystem;

namespace {

// A 320 x 180 horizontal luma ramp (dark at the left edge, bright at the
// right), so tile edges are easy to find in a decoded frame.
std::string rampClip(bool withSound = true, bool mono = false) {
    // Luma runs from 16 at x 0 to 16 + 319 * 219 / 319 = 235 at x 319, the limited range, with
    // neutral chroma.
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "nullsrc=s=320x180:r=25:d=2,geq=lum='16+X*219/319':cb=128:cr=128"};
    if (withSound) {
        // A 2 s, 440 Hz tone in AAC, in one or two channels.
        args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:d=2", "-ac", mono ? "1" : "2", "-c:a", "aac"});
    }
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-shortest"});
    // The name differs for each sound variant, so the three kinds of clip never share one file.
    return swtest::fixture(std::string("ramp") + (withSound ? (mono ? "_mono" : "_stereo") : "_silent") + ".mp4", args);
}

// A copy of the source in a scratch folder, so outputs land there.
VideoInfo copyOf(const std::string& fixture) {
    // OutputFiles puts outputs next to the source path, so copying first keeps the encodes out of
    // the fixture folder. Probing the copy makes Path point at it.
    std::string dst = swtest::scratchDir() + "/" + baseName(fixture);
    fs::copy_file(fixture, dst);
    auto info = Probe(swtest::ffmpeg(), dst);
    EXPECT_TRUE(info) << info.error().msg;
    return *info;
}

// Short, 1 s, 25 fps MP4 encodes unless a test asks otherwise.
Options opts(const char* fit, const char* format = "mp4", double fps = 25, double duration = 1) {
    Options o = DefaultOptions();
    o.Fit = fit;
    o.Format = format;
    o.FPS = fps;
    o.Duration = duration;
    return o;
}

Status encode(const VideoInfo& src, Size size, const Options& o, Outputs* files = nullptr,
              std::vector<double>* progress = nullptr) {
    // Output names come from the source path. Each progress fraction is recorded only when a list
    // is given.
    Outputs out = OutputFiles(src.Path, size, o);
    if (files) *files = out;
    Context ctx;
    return Encode(ctx, swtest::ffmpeg(), src, size, o, out, [&](double f) {
        if (progress) progress->push_back(f);
    });
}

Json probe(const std::string& path) {
    Json j = swtest::probeFile(path);
    EXPECT_FALSE(j.is_null()) << path;
    return j;
}

const Json& stream(const Json& p, const char* type) { return swtest::streamOf(p, type); }

double seconds(const Json& p) { return swtest::durationOf(p); }

}  // namespace

// A 2 s, 25 fps source encoded to 3 s at 50 fps, so the checks cover looping, frame-rate change,
// colour tags, container brand, audio layout and the final progress report.
TEST(Encode, BothFormatsCarryWhatIsPromised) {
    VideoInfo src = copyOf(rampClip());
    Outputs files;
    std::vector<double> progress;
    ASSERT_TRUE(encode(src, {640, 64}, opts("center", "both", 50, 3), &files, &progress));
    ASSERT_FALSE(progress.empty());
    // The last report must be exactly 1.0, not just close to it.
    EXPECT_EQ(progress.back(), 1.0);

    Json mp4 = probe(files.H264);
    const Json& v = stream(mp4, "video");
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["profile"], "Main");
    EXPECT_EQ(v["width"], 640);
    EXPECT_EQ(v["height"], 64);
    EXPECT_EQ(v["pix_fmt"], "yuv420p");
    EXPECT_EQ(v["color_range"], "tv");
    EXPECT_EQ(v["color_space"], "smpte170m");
    EXPECT_EQ(v["color_primaries"], "smpte170m");
    EXPECT_EQ(v["color_transfer"], "smpte170m");
    EXPECT_EQ(v["r_frame_rate"], "50/1");
    EXPECT_NEAR(seconds(mp4), 3.0, 0.05);  // a 2 s source looped to 3 s
    EXPECT_EQ(mp4["format"]["tags"]["major_brand"], "mp42");
    const Json& a = stream(mp4, "audio");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["channels"], 2);
    EXPECT_EQ(a["sample_rate"], "48000");

    Json hap = probe(files.HAP);
    EXPECT_EQ(stream(hap, "video")["codec_name"], "hap");
    EXPECT_EQ(stream(hap, "video")["width"], 640);
    EXPECT_EQ(stream(hap, "audio")["codec_name"], "aac");
    EXPECT_NEAR(seconds(hap), 3.0, 0.05);
    // ffmpeg's own decoder reads every HAP frame back.
    auto decoded = swtest::run(swtest::ffmpeg(), {"-v", "error", "-i", files.HAP, "-f", "null", "-"});
    EXPECT_EQ(decoded.code, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
}

TEST(Encode, LayoutsShowInThePixels) {
    VideoInfo src = copyOf(rampClip());
    // Tile width is 320 * 64 / 180 = 113.8, rounded to 114. Centre fits 640 / 114 = 5 whole tiles
    // (570 px) with 35 px each side. Cut uses 6 tiles and loses 44 px of the last one. Wrap
    // squeezes 6 * 114 = 684 px into 640.
    Size size{640, 64};  // tiles of 114 px
    struct Case {
        const char* fit;
        // x positions that must be the dark left edge of a tile, and the bright right edge
        std::vector<int> darkAt, brightAt;
        bool redEnds;
    } cases[] = {
        // 5 whole tiles from x 35, red at both ends
        {"center", {36, 36 + 114, 36 + 4 * 114}, {35 + 113 - 2, 35 + 5 * 114 - 3}, true},
        // 6 tiles from x 0, the last cut at 640 (70 of its 114 px)
        {"cut", {1, 115, 5 * 114 + 1}, {111, 5 * 114 - 3}, false},
        // 6 tiles squeezed to 106.7 px each
        {"wrap", {1, 108, 535}, {104, 530, 637}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.fit);
        Options o = opts(c.fit);
        o.Background = "#FF0000";
        Outputs files;
        ASSERT_TRUE(encode(src, size, o, &files));
        auto rgb = swtest::grabRGB(files.H264, size.W, size.H, 0.5);
        ASSERT_FALSE(rgb.empty());
        // Pixels are sampled on the middle row, 32. The ramp is grey, so green alone measures
        // brightness. Points sit a few pixels inside tile edges, away from scaling bleed at the
        // seams.
        for (int x : c.darkAt) EXPECT_LT(swtest::pixelAt(rgb, size.W, x, 32).g, 60) << "x " << x;
        for (int x : c.brightAt) EXPECT_GT(swtest::pixelAt(rgb, size.W, x, 32).g, 190) << "x " << x;
        // x 2 and x 637 fall inside the 35 px centre margins, which are red background. In cut and
        // wrap they are ramp pixels, where red and green stay close.
        for (int x : {2, 637}) {
            auto p = swtest::pixelAt(rgb, size.W, x, 32);
            if (c.redEnds) {
                EXPECT_GT(p.r, 200) << "x " << x;
                EXPECT_LT(p.g, 40) << "x " << x;
            } else {
                EXPECT_NEAR(p.r, p.g, 30) << "x " << x;  // grey ramp, no background
            }
        }
    }
}

TEST(Encode, LengthsAndSound) {
    struct Case {
        std::string fixture;
        double duration, wantSeconds;
    } cases[] = {
        {rampClip(true), 0, 2.0},         // the source's own length
        {rampClip(true), 1, 1.0},         // cut short
        {rampClip(false), 1.5, 1.5},      // silence generated
        {rampClip(true, true), 1, 1.0},   // mono becomes stereo
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.fixture + " " + std::to_string(c.duration));
        VideoInfo src = copyOf(c.fixture);
        Outputs files;
        ASSERT_TRUE(encode(src, {256, 32}, opts("center", "mp4", 25, c.duration), &files));
        Json p = probe(files.H264);
        EXPECT_NEAR(seconds(p), c.wantSeconds, 0.1);
        EXPECT_EQ(stream(p, "audio")["channels"], 2);
        EXPECT_EQ(stream(p, "video")["width"], 256);
    }
}

TEST(Encode, RotatedSourceIsTiledUpright) {
    // A 320 x 180 picture flagged as rotated by 90 degrees plays as 180 x 320.
    std::string rotated = swtest::scratchDir() + "/rotated.mp4";
    // Stream copy only adds the rotation flag; the stored pixels stay 320 x 180.
    auto made = swtest::run(swtest::ffmpeg(), {"-v", "error", "-i", rampClip(), "-c", "copy", "-metadata:s:v:0",
                                               "rotate=90", rotated});
    ASSERT_EQ(made.code, 0) << made.err;
    auto src = Probe(swtest::ffmpeg(), rotated);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->Width, 180);
    EXPECT_EQ(src->Height, 320);
    // At 64 px high, the upright 180 x 320 picture gives tiles 180 * 64 / 320 = 36 px wide.
    Layout l = PlanLayout(*src, {256, 64}, opts("center"));
    EXPECT_EQ(l.TileW, 36);
    Outputs files;
    ASSERT_TRUE(encode(*src, {256, 64}, opts("center"), &files));
    EXPECT_EQ(stream(probe(files.H264), "video")["width"], 256);
    EXPECT_EQ(stream(probe(files.H264), "video")["height"], 64);
}

TEST(Encode, FailuresAreReportedAndCleanedUp) {
    VideoInfo src = copyOf(rampClip());
    std::string dir = swtest::scratchDir();
    std::string fake = dir + "/ffmpeg";
    std::ofstream(fake) << "#!/bin/sh\ntouch " << dir << "/ran\n"
                        << "for i in 1 2 3 4 5 6 7 8; do echo \"problem $i\" >&2; done\nexit 1\n";
    ::chmod(fake.c_str(), 0755);
    Options o = opts("center");
    Outputs files = OutputFiles(src.Path, {256, 32}, o);
    Context ctx;

    auto r = Encode(ctx, fake, src, {256, 32}, o, files, nullptr);
    ASSERT_FALSE(r);
    // Only the last six stderr lines follow "ffmpeg failed: ".
    EXPECT_EQ(r.error().msg, "ffmpeg failed: problem 3\nproblem 4\nproblem 5\nproblem 6\nproblem 7\nproblem 8");

    // An unreadable start timecode stops before anything runs.
    fs::remove(dir + "/ran");
    o.TC = true;
    o.TCStart = "10:00";
    r = Encode(ctx, fake, src, {256, 32}, o, files, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "timecode \"10:00\" should look like 10:00:00:00");
    // The missing marker shows ffmpeg was never started, and no child process is left behind.
    EXPECT_FALSE(fs::exists(dir + "/ran"));
    EXPECT_FALSE(swtest::hasChildren());
}

TEST(Encode, CancelStopsMidEncode) {
    VideoInfo src = copyOf(rampClip());
    // The encode is far too long to finish by itself, so only cancelling can end it.
    Options o = opts("center", "mp4", 25, 600);  // far longer than the test waits
    Outputs files = OutputFiles(src.Path, {1024, 64}, o);
    Context ctx;
    std::atomic<bool> started{false};
    Status r;
    std::thread worker([&] {
        r = Encode(ctx, swtest::ffmpeg(), src, {1024, 64}, o, files, [&](double) { started = true; });
    });
    // Waits up to 200 * 50 ms = 10 s for the first progress report, so ffmpeg is surely running
    // before the cancel.
    for (int i = 0; i < 200 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(started);
    ctx.cancel();
    worker.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "cancelled");
    EXPECT_FALSE(swtest::hasChildren());
}
