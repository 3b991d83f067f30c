// Smart extend rendering: composing frames from a plan, the two ffmpeg
// argument lists, and real encodes through the decoder and encoder pair.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/text.h"
#include "media/probe.h"
#include "shell/log.h"
#include "smart/plan.h"
#include "smart/render.h"
#include "tiling/audio.h"
#include "tiling/encode.h"
#include "support/fixtures.h"
#include "support/probe_json.h"

using namespace sw;
namespace fs = std::filesystem;

namespace {

using Frame = std::vector<std::uint8_t>;

// The composition written out step by step: blend the two source columns,
// pull background-like pixels towards the stretched gradient, round.
Frame reference(const SmartPlan& p, const Frame& src) {
    // Packed RGB, OutW × H × 3 bytes, filled row by row exactly as the renderer must fill it.
    Frame out(size_t(p.OutW) * size_t(p.H) * 3);
    for (int y = 0; y < p.H; ++y)
        for (int x = 0; x < p.OutW; ++x) {
            const size_t xi = size_t(x);
            float value[3];
            for (int k = 0; k < 3; ++k) {
                // m0 and m1 name source columns in the same row, so each must be below SrcW.
                float a = src[(size_t(y) * size_t(p.SrcW) + size_t(p.m0[xi])) * 3 + size_t(k)];
                float b = src[(size_t(y) * size_t(p.SrcW) + size_t(p.m1[xi])) * 3 + size_t(k)];
                // A linear blend: fr 0 gives a, fr 1 gives b. Example: a = 100, b = 255, fr = 0.25
                // gives 138.75, which rounds to 139.
                value[k] = (1.0f - p.fr[xi]) * a + p.fr[xi] * b;
            }
            if (p.Gradient) {
                // A is how far the pixel's channel sum lies from the background's sum. Brighter
                // pixels are scaled by denW, their distance to white, and darker ones by denB,
                // their distance to black, so A ends up non-negative either way.
                float A = value[0] + value[1] + value[2] - p.gsum[xi];
                if (A >= 0) A = A * p.denW[xi];
                else A = -A * p.denB[xi];
                // D is 1 on the background and 0 at pure white or black, so dg is applied in full,
                // in part or not at all. Example: grey 128 over 20 gives A = 324/705 ≈ 0.46 and D
                // ≈ 0.54.
                float D = 1.0f - std::min(A, 1.0f);
                for (int k = 0; k < 3; ++k) value[k] = value[k] + p.dg[xi * 3 + size_t(k)] * D;
            }
            for (int k = 0; k < 3; ++k) {
                // Adding 0.5 and truncating rounds halves up, with the result clamped to 0…255.
                // Example: 254.6 → 255.1 → 255, 254.4 → 254.9 → 254, -0.6 → -0.1 → 0.
                float v = value[k] + 0.5f;
                std::uint8_t byte = v <= 0 ? 0 : v >= 255 ? 255 : std::uint8_t(std::trunc(v));
                out[(size_t(y) * size_t(p.OutW) + xi) * 3 + size_t(k)] = byte;
            }
        }
    return out;
}

// A plan of the given shape with every per-column array sized, weights 0.
SmartPlan blankPlan(int srcW, int h, int outW) {
    SmartPlan p;
    p.SrcW = srcW;
    p.H = h;
    p.OutW = outW;
    p.m0.assign(size_t(outW), 0);
    p.m1.assign(size_t(outW), 0);
    p.fr.assign(size_t(outW), 0);
    p.gm.assign(size_t(outW) * 3, 0);
    p.dg.assign(size_t(outW) * 3, 0);
    p.gsum.assign(size_t(outW), 0);
    // Denominators of 1 leave A unscaled for columns that never get a background.
    p.denW.assign(size_t(outW), 1);
    p.denB.assign(size_t(outW), 1);
    return p;
}

// Background data for one column as the planner derives it from gm.
void setBackground(SmartPlan& p, int x, float r, float g, float b) {
    size_t i = size_t(x);
    p.gm[i * 3] = r;
    p.gm[i * 3 + 1] = g;
    p.gm[i * 3 + 2] = b;
    p.gsum[i] = r + g + b;
    // The reciprocal of the background's channel distance to white. Example: background 20,20,20
    // gives 705, so denW is 1/705. The max with 1 keeps a white background from dividing by zero.
    p.denW[i] = 1 / std::max(1.0f, (255 - r) + (255 - g) + (255 - b));
    // Likewise the distance to black. A black background gives max(1, 0) = 1.
    p.denB[i] = 1 / std::max(1.0f, r + g + b);
}

// Channels are ints, so gtest compares and prints numbers rather than characters, with operator<<
// making failed matches readable.
struct Px {
    int r, g, b;
    bool operator==(const Px&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Px& p) { return os << "(" << p.r << "," << p.g << "," << p.b << ")"; }

// Reads pixel (x, y) from a packed RGB frame of width w. y defaults to 0 for one-row frames.
Px at(const Frame& f, int w, int x, int y = 0) {
    size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
    return {f[i], f[i + 1], f[i + 2]};
}

}  // namespace

// Checks the renderer against the written-out reference on 400 random plans. The fixed seed makes
// any failing round come back on the next run.
TEST(SmartRender, MatchesTheStepByStepComposition) {
    std::mt19937 rng(20240611);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto real = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (int round = 0; round < 400; ++round) {
        // The round number cycles through all four switches: %4 of 0 is neither, 1 is the
        // gradient, 2 is resampling, 3 is both.
        const bool gradient = round % 2 == 1, resampled = round % 4 >= 2;
        // Every dimension starts at 1, so no plan is empty.
        SmartPlan p = blankPlan(uni(1, 40), uni(1, 4), uni(1, 70));
        p.Gradient = gradient;
        p.Resampled = resampled;
        Frame src(size_t(p.SrcW) * size_t(p.H) * 3);
        for (auto& v : src) v = std::uint8_t(uni(0, 255));
        for (int x = 0; x < p.OutW; ++x) {
            size_t i = size_t(x);
            p.m0[i] = uni(0, p.SrcW - 1);
            if (resampled) {
                p.m1[i] = uni(0, p.SrcW - 1);
                int pick = uni(0, 9);
                // One pick in ten is exactly 0 and one is exactly 0.5, so both endpoints of the
                // blend and its midpoint are hit, besides random weights.
                p.fr[i] = pick == 0 ? 0.0f : pick == 1 ? 0.5f : real(0, 1);
            } else {
                // Without resampling fr stays 0 and both taps hit the same column.
                p.m1[i] = p.m0[i];
            }
            // The background is sometimes the very colour of a source pixel,
            // sometimes anything.
            if (uni(0, 3) == 0) {
                // Row 0 of the chosen column, so in that row the pixel lies exactly on the
                // background and A is 0.
                const std::uint8_t* s = &src[size_t(p.m0[i]) * 3];
                setBackground(p, x, s[0], s[1], s[2]);
            } else {
                setBackground(p, x, real(0, 255), real(0, 255), real(0, 255));
            }
            if (uni(0, 5) == 0) {  // denominators as they come, not as derived
                // The reference reads these plan fields rather than recomputing them from gm, so
                // the renderer must do the same to match.
                p.denW[i] = real(0.001f, 1);
                p.denB[i] = real(0.001f, 1);
            }
            for (int k = 0; k < 3; ++k) p.dg[i * 3 + size_t(k)] = real(-80, 80);
        }
        // Filled with 0xAB, so a byte the renderer never writes shows up as a mismatch.
        Frame got(size_t(p.OutW) * size_t(p.H) * 3, 0xAB);
        renderSmartFrame(p, src.data(), got.data());
        // ASSERT stops at the first bad round and reports its switches.
        ASSERT_EQ(got, reference(p, src)) << "round " << round << " gradient " << gradient << " resampled "
                                          << resampled;
    }
}

TEST(SmartRender, WeightsAndRounding) {
    // One row, four source pixels, one output column per case.
    Frame src = {100, 100, 100,  255, 255, 255,  128, 128, 128,  37, 80, 140,  0, 5, 10,  0, 0, 0};
    // Seven output columns for six cases; the seventh keeps blankPlan's values and is not checked.
    SmartPlan p = blankPlan(6, 1, 7);
    p.Gradient = true;
    struct Case {
        const char* name;
        int col;
        float bg[3], dg[3];
        Px want;
    } cases[] = {
        // Pixel equal to the background: the whole correction; 254.6 rounds
        // to 255, -0.6 to 0 and 254.4 to 254.
        {"on the background", 0, {100, 100, 100}, {154.6f, -100.6f, 154.4f}, {255, 0, 254}},
        {"exactly the background", 3, {37, 80, 140}, {1.5f, -2.5f, 3}, {39, 78, 143}},
        {"below zero", 4, {0, 5, 10}, {-0.6f, -5.4f, -9.6f}, {0, 0, 0}},
        // White over a dark background, black over a bright one: none.
        {"white over dark", 1, {20, 30, 40}, {-60, 50, -30}, {255, 255, 255}},
        {"black over bright", 5, {200, 210, 220}, {60, 50, 30}, {0, 0, 0}},
        // Grey 128 over 20: 324 of 705 towards white, so 54 % of the
        // correction: +5.4 and -5.4.
        {"part of the way", 2, {20, 20, 20}, {10, -10, 0}, {133, 123, 128}},
    };
    for (size_t x = 0; x < std::size(cases); ++x) {
        auto& c = cases[x];
        // Both taps on the same column, with fr still 0, copy that source pixel exactly before any
        // correction.
        p.m0[x] = p.m1[x] = c.col;
        setBackground(p, int(x), c.bg[0], c.bg[1], c.bg[2]);
        for (int k = 0; k < 3; ++k) p.dg[x * 3 + size_t(k)] = c.dg[k];
    }
    Frame out(size_t(p.OutW) * 3);
    renderSmartFrame(p, src.data(), out.data());
    for (size_t x = 0; x < std::size(cases); ++x) EXPECT_EQ(at(out, p.OutW, int(x)), cases[x].want) << cases[x].name;

    // Without the gradient the same plan copies its columns as they are.
    p.Gradient = false;
    // Rendering again into the same buffer overwrites every byte, so the earlier results cannot
    // leak into the check.
    renderSmartFrame(p, src.data(), out.data());
    for (size_t x = 0; x < std::size(cases); ++x) {
        const std::uint8_t* s = &src[size_t(cases[x].col) * 3];
        EXPECT_EQ(at(out, p.OutW, int(x)), (Px{s[0], s[1], s[2]})) << cases[x].name;
    }

    // Blending two columns, background correction off.
    SmartPlan b = blankPlan(6, 1, 4);
    // Resampled turns on the blend, with the fr weights below taking effect.
    b.Resampled = true;
    struct Blend {
        int m0, m1;
        float fr;
        Px want;
    } blends[] = {
        {5, 1, 0.5f, {128, 128, 128}},   // 127.5 rounds up
        {0, 1, 0.25f, {139, 139, 139}},  // 100 + 38.75
        {3, 4, 0.0f, {37, 80, 140}},
        {1, 5, 0.999f, {0, 0, 0}},       // 0.255 rounds down
    };
    for (size_t x = 0; x < std::size(blends); ++x) {
        b.m0[x] = blends[x].m0;
        b.m1[x] = blends[x].m1;
        b.fr[x] = blends[x].fr;
        // A correction of 99 would visibly shift every channel if it were applied.
        for (int k = 0; k < 3; ++k) b.dg[x * 3 + size_t(k)] = 99;  // ignored without the gradient
    }
    Frame blended(size_t(b.OutW) * 3);
    renderSmartFrame(b, src.data(), blended.data());
    for (size_t x = 0; x < std::size(blends); ++x) EXPECT_EQ(at(blended, b.OutW, int(x)), blends[x].want) << "x " << x;
}

// ---- Argument lists ----

namespace {

// A fixed 960 × 60 two-second source at a given path. An fps of 0 stands for a source that states
// no rate.
VideoInfo namedSource(double fps, bool audio = true) {
    VideoInfo v;
    v.Path = "/media/show/strip.mp4";
    v.Name = "strip.mp4";
    v.Width = 960;
    v.Height = 60;
    v.FPS = fps;
    v.Duration = 2;
    v.HasAudio = audio;
    return v;
}

const std::string kFlags = "accurate_rnd+full_chroma_int+full_chroma_inp";
// The h264 output filter that the encoder tests expect: RGB frames converted to BT.601, TV-range
// yuv420p.
const std::string kH264Filter = "scale=out_color_matrix=bt601:out_range=tv:flags=bicubic+" + kFlags + ",format=yuv420p";

}  // namespace

// With neither rate nor length set, the source is read once at its own rate. A duration adds
// "-stream_loop -1" and "-t" with three decimals, so a short source repeats until the length is
// filled. The scale target 960:60 is the plan's SrcW × H.
TEST(SmartArgs, Decoder) {
    SmartPlan plan = blankPlan(960, 60, 1200);
    struct Case {
        double srcFPS, fps, duration;
        std::vector<std::string> want;
    } cases[] = {
        {25, 0, 0,
         {"-hide_banner", "-nostdin", "-v", "error", "-i", "/media/show/strip.mp4", "-an", "-vf",
          "fps=25,scale=960:60:flags=bicubic+" + kFlags + ",format=rgb24", "-f", "rawvideo", "pipe:1"}},
        {25, 50, 12.5,
         {"-hide_banner", "-nostdin", "-v", "error", "-stream_loop", "-1", "-i", "/media/show/strip.mp4", "-t",
          "12.500", "-an", "-vf", "fps=50,scale=960:60:flags=bicubic+" + kFlags + ",format=rgb24", "-f", "rawvideo",
          "pipe:1"}},
        {0, 0, 30,
         {"-hide_banner", "-nostdin", "-v", "error", "-stream_loop", "-1", "-i", "/media/show/strip.mp4", "-t",
          "30.000", "-an", "-vf", "fps=30,scale=960:60:flags=bicubic+" + kFlags + ",format=rgb24", "-f", "rawvideo",
          "pipe:1"}},
        {30000.0 / 1001, 0, 0,
         {"-hide_banner", "-nostdin", "-v", "error", "-i", "/media/show/strip.mp4", "-an", "-vf",
          "fps=30000/1001,scale=960:60:flags=bicubic+" + kFlags + ",format=rgb24", "-f", "rawvideo", "pipe:1"}},
    };
    for (auto& c : cases) {
        Options o = DefaultOptions();
        o.FPS = c.fps;
        o.Duration = c.duration;
        EXPECT_EQ(smartDecoderArgs(namedSource(c.srcFPS), plan, o), c.want);
    }
}

// The encoder reads raw rgb24 frames of OutW × H from pipe:0. A source without audio gets silent
// 48 kHz stereo from anullsrc as input 1, mapped to the output as 1:a:0.
TEST(SmartArgs, EncoderTakesFramesOnItsInput) {
    SmartPlan plan = blankPlan(960, 60, 1200);
    VideoInfo src = namedSource(0, false);
    Options o = DefaultOptions();
    o.FPS = 0;
    o.Duration = 0;
    o.Format = "mp4";
    Outputs out{"/out/strip_1200x60.mp4", ""};
    auto audio = prepareAudio(src, 1, 30, o);
    ASSERT_TRUE(audio);
    auto args = smartEncoderArgs(src, plan, o, out, *audio);
    std::vector<std::string> want = {"-hide_banner", "-nostdin", "-y",    "-v",      "error", "-f",
                                     "rawvideo",     "-pix_fmt", "rgb24", "-s",      "1200x60", "-r",
                                     "30",           "-i",       "pipe:0", "-f",     "lavfi", "-i",
                                     "anullsrc=r=48000:cl=stereo"};
    auto o264 = outputArgs("h264", out.H264, "0:v", "1:a:0", src, 30, kH264Filter, o);
    want.insert(want.end(), o264.begin(), o264.end());
    EXPECT_EQ(args, want);
}

// Both formats come from one encoder process. prepareAudio supplies the extra inputs and a filter
// graph whose labels [aud0] and [aud1] feed the two outputs in order.
TEST(SmartArgs, BothFormatsShareOneEncoder) {
    SmartPlan plan = blankPlan(960, 60, 1200);
    VideoInfo src = namedSource(25);
    Options o = DefaultOptions();
    o.FPS = 25;
    o.Duration = 1;
    o.Format = "both";
    o.TC = true;
    o.TCStart = "10:00:00:00";
    Outputs out{"/out/strip_1200x60_TC.mp4", "/out/strip_1200x60_TC_HAP.mov"};
    auto audio = prepareAudio(src, 2, 25, o);
    ASSERT_TRUE(audio) << audio.error().msg;
    auto args = smartEncoderArgs(src, plan, o, out, *audio);

    std::vector<std::string> want = {"-hide_banner", "-nostdin", "-y",     "-v", "error",   "-f", "rawvideo", "-pix_fmt",
                                     "rgb24",        "-s",       "1200x60", "-r", "25", "-i", "pipe:0"};
    want.insert(want.end(), audio->inputs.begin(), audio->inputs.end());
    want.insert(want.end(), {"-filter_complex", audio->graph});
    auto o264 = outputArgs("h264", out.H264, "0:v", "[aud0]", src, 25, kH264Filter, o);
    auto ohap = outputArgs("hap", out.HAP, "0:v", "[aud1]", src, 25, "format=rgba", o);
    want.insert(want.end(), o264.begin(), o264.end());
    want.insert(want.end(), ohap.begin(), ohap.end());
    EXPECT_EQ(args, want);

    // The H.264 file first with the first label, then HAP with the second.
    auto pos = [&](const std::string& s) { return std::find(args.begin(), args.end(), s) - args.begin(); };
    EXPECT_LT(pos("[aud0]"), pos(out.H264));
    EXPECT_LT(pos(out.H264), pos("[aud1]"));
    EXPECT_LT(pos("[aud1]"), pos(out.HAP));
    // A single pipe:0 input means both files are encoded from the same stream of frames.
    EXPECT_EQ(std::count(args.begin(), args.end(), "pipe:0"), 1);

    // HAP alone takes the first label.
    auto one = prepareAudio(src, 1, 25, o);
    ASSERT_TRUE(one);
    // An empty H264 path leaves HAP as the only output.
    args = smartEncoderArgs(src, plan, o, Outputs{"", out.HAP}, *one);
    EXPECT_NE(std::find(args.begin(), args.end(), "[aud0]"), args.end());
    EXPECT_EQ(args.back(), out.HAP);
    EXPECT_EQ(std::find(args.begin(), args.end(), out.H264), args.end());
}

// ---- Real encodes ----

namespace {

// A lossless, 2 s, 960 × 60 clip at 25 fps: background 0x204060 with 60 × 20 boxes at x = 10, 250,
// 490 and 730, plus a 440 Hz tone. yuv444p at qp 0 keeps the colours intact.
std::string logoClip() {
    std::string vf = "color=c=0x204060:s=960x60:r=25:d=2";
    for (int x = 10; x < 960; x += 240)
        vf += ",drawbox=x=" + std::to_string(x) + ":y=20:w=60:h=20:color=0xF0C020:t=fill";
    return swtest::fixture("smart_logos60.mp4",
                           {"-f", "lavfi", "-i", vf, "-f", "lavfi", "-i", "sine=f=440:d=2", "-c:v", "libx264",
                            "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv444p", "-c:a", "aac", "-shortest"});
}

VideoInfo copyOf(const std::string& fixture) {
    // Each test works on its own copy in a fresh scratch folder, so the cached fixture is never
    // touched.
    std::string dst = swtest::scratchDir() + "/" + baseName(fixture);
    fs::copy_file(fixture, dst);
    auto info = Probe(swtest::ffmpeg(), dst);
    EXPECT_TRUE(info) << info.error().msg;
    // A failed probe is reported, and an empty VideoInfo is returned so the test can go on.
    return info ? *info : VideoInfo{};
}

Options options(const char* format, double fps, double duration) {
    Options o = DefaultOptions();
    o.Fit = "smart";
    o.Format = format;
    o.FPS = fps;
    o.Duration = duration;
    return o;
}

Json probe(const std::string& path) {
    Json j = swtest::probeFile(path);
    EXPECT_FALSE(j.is_null()) << path;
    return j;
}

const Json& stream(const Json& p, const char* type) { return swtest::streamOf(p, type); }

// The plan for 1200 px: one more logo in the middle, every 240 px from x 10.
SmartPlanPtr plan1200(const VideoInfo& src) {
    auto plan = PlanSmart(swtest::ffmpeg(), src, {1200, 60});
    EXPECT_TRUE(plan) << plan.error().msg;
    if (!plan) return nullptr;
    // Widening from 960 to 1200 adds 240 px, exactly one logo period, so a single copy with
    // nothing left over is expected.
    EXPECT_EQ((*plan)->Copies, 1);
    EXPECT_EQ((*plan)->Residual, 0);
    return *plan;
}

// The same plan made in memory from the design the clip was drawn from.
SmartPlanPtr drawnPlan1200() {
    // Draws the same design pixel by pixel: a logo wherever y lies in 20…39 and (x − 10) mod 240 <
    // 60. This builds the plan without decoding anything.
    Frame f(960 * 60 * 3);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 960; ++x) {
            bool logo = y >= 20 && y < 40 && x >= 10 && (x - 10) % 240 < 60;
            std::uint8_t* p = &f[(size_t(y) * 960 + size_t(x)) * 3];
            p[0] = logo ? 0xF0 : 0x20;
            p[1] = logo ? 0xC0 : 0x40;
            p[2] = logo ? 0x20 : 0x60;
        }
    auto plan = planFromFrames({f}, 960, 60, 1200);
    EXPECT_TRUE(plan) << plan.error().msg;
    return plan ? *plan : nullptr;
}

}  // namespace

TEST(SmartEncode, FilesCarryTheExtendedPicture) {
    VideoInfo src = copyOf(logoClip());
    auto plan = plan1200(src);
    ASSERT_TRUE(plan);
    struct Case {
        const char* format;
        double fps, duration;
        int frames;
        double seconds;
    } cases[] = {
        {"both", 25, 1, 25, 1.0},
        {"mp4", 0, 0, 50, 2.0},  // the source's own rate and length
    };
    // The "both" case is checked for two files at 25 frames over 1 s. The "mp4" case takes the
    // source's own 25 fps over 2 s, so 50 frames.
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.duration);
        Options o = options(c.format, c.fps, c.duration);
        Outputs files = OutputFiles(src.Path, {1200, 60}, o);
        std::vector<double> progress;
        Context ctx;
        auto n = activityLog().last();
        auto made = EncodeSmart(ctx, swtest::ffmpeg(), src, *plan, o, files, [&](double f) { progress.push_back(f); });
        ASSERT_TRUE(made) << made.error().msg;
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        // Reaching exactly 1.0 only once means completion is reported a single time.
        EXPECT_EQ(std::count(progress.begin(), progress.end(), 1.0), 1);

        auto lines = activityLog().since(n);
        std::vector<std::string> kinds;
        for (auto& l : lines)
            if (l.Kind != "ff") kinds.push_back(l.Kind + " " + l.Text.substr(0, l.Kind == "cmd" ? 6 : 100));
        EXPECT_EQ(kinds, (std::vector<std::string>{"cmd ffmpeg", "cmd ffmpeg",
                                                   "info Smart extend: reading 960 × 60 frames, writing 1200 × 60"}));

        ASSERT_EQ(files.List().size(), std::string(c.format) == "both" ? 2u : 1u);
        for (const auto& file : files.List()) {
            SCOPED_TRACE(file);
            Json p = probe(file);
            const Json& v = stream(p, "video");
            EXPECT_EQ(v["codec_name"], file == files.HAP ? "hap" : "h264");
            EXPECT_EQ(v["width"], 1200);
            EXPECT_EQ(v["height"], 60);
            // ffprobe reports nb_frames as a string.
            EXPECT_EQ(v["nb_frames"], std::to_string(c.frames));
            EXPECT_NEAR(std::stod(p["format"]["duration"].get<std::string>()), c.seconds, 0.06);
            EXPECT_EQ(stream(p, "audio")["codec_name"], "aac");
            EXPECT_EQ(stream(p, "audio")["channels"], 2);

            if (c.duration == 0) continue;  // the same pictures as the first case
            // Five logos, 240 px apart, on the plain background.
            auto rgb = swtest::grabRGB(file, 1200, 60, 0.5);
            ASSERT_FALSE(rgb.empty());
            for (int k = 0; k < 5; ++k) {
                // The original logo centres at x = 40 + 240k; in 1200 px five fit, at 40, 280,
                // 520, 760 and 1000.
                auto logo = swtest::pixelAt(rgb, 1200, 40 + 240 * k, 30);
                EXPECT_NEAR(logo.r, 0xF0, 14) << "logo " << k;
                EXPECT_NEAR(logo.g, 0xC0, 14) << "logo " << k;
                EXPECT_NEAR(logo.b, 0x20, 20) << "logo " << k;
                for (int x : {160 + 240 * k, 40 + 240 * k}) {
                    // The background is checked midway between logos at row 30, and above each
                    // logo at row 8, outside the box rows 20…39.
                    auto bg = swtest::pixelAt(rgb, 1200, x, x == 40 + 240 * k ? 8 : 30);
                    EXPECT_NEAR(bg.r, 0x20, 14) << "x " << x;
                    EXPECT_NEAR(bg.g, 0x40, 14) << "x " << x;
                    EXPECT_NEAR(bg.b, 0x60, 14) << "x " << x;
                }
            }
        }
    }
    // Both ffmpeg processes must have exited by the end.
    EXPECT_FALSE(swtest::hasChildren());
}

TEST(SmartEncode, Failures) {
    VideoInfo clip = copyOf(logoClip());
    auto plan = drawnPlan1200();
    ASSERT_TRUE(plan);
    std::string dir = swtest::scratchDir();
    std::string sound = swtest::fixture("smart_sound_only.m4a", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});

    // What the probe would have said of a 960 x 60 clip at 25 fps.
    auto pretend = [](const std::string& path) {
        VideoInfo v;
        v.Path = path;
        v.Name = baseName(path);
        v.Width = 960;
        v.Height = 60;
        v.FPS = 25;
        v.Duration = 1;
        return v;
    };
    struct Case {
        const char* name;
        VideoInfo src;
        double duration;
        std::string out;
        std::string prefix, contains;
    } cases[] = {
        {"sound only", pretend(sound), 1, dir + "/a.mp4", "decoding failed: ", "does not contain any stream"},
        // "-t 0.000": both programs succeed on nothing.
        {"no time", clip, 0.0001, dir + "/c.mp4", "no frames were decoded", ""},
        {"missing folder", clip, 1, dir + "/missing/d.mp4", "encoding failed: ", "No such file or directory"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options o = options("mp4", 25, c.duration);
        std::vector<double> progress;
        Context ctx;
        auto r = EncodeSmart(ctx, swtest::ffmpeg(), c.src, *plan, o, Outputs{c.out, ""},
                             [&](double f) { progress.push_back(f); });
        // Each failure names its stage in the message prefix, and progress never reaches 1.0.
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().msg.starts_with(c.prefix)) << r.error().msg;
        EXPECT_NE(r.error().msg.find(c.contains), std::string::npos) << r.error().msg;
        EXPECT_EQ(std::count(progress.begin(), progress.end(), 1.0), 0);
        EXPECT_FALSE(swtest::hasChildren());
    }
}

TEST(SmartEncode, CancelWhileFramesFlow) {
    VideoInfo src = copyOf(logoClip());
    auto plan = drawnPlan1200();
    ASSERT_TRUE(plan);
    // 600 s at 25 fps gives 15000 frames, far more than can pass before the cancel.
    Options o = options("mp4", 25, 600);  // far longer than the test waits
    Outputs files = OutputFiles(src.Path, {1200, 60}, o);
    Context ctx;
    std::atomic<bool> started{false};
    std::vector<double> progress;
    Status r;
    // The worker owns r and progress until join, which makes its writes visible to the checks that
    // follow.
    std::thread worker([&] {
        r = EncodeSmart(ctx, swtest::ffmpeg(), src, *plan, o, files, [&](double f) {
            progress.push_back(f);
            started = true;
        });
    });
    // Waits up to 400 × 25 ms, 10 s, for the first progress report, so the cancel lands while
    // frames are flowing.
    for (int i = 0; i < 400 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(started);
    ctx.cancel();
    worker.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "cancelled");
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 1.0), 0);
    EXPECT_FALSE(swtest::hasChildren());
}
