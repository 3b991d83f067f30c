// Smart extend planning: the period search, whole repeats, the leftover in
// the gaps, gradients, the description and the plan cache. Synthetic strips
// are planned in memory where every answer can be worked out by hand; a few
// cases go through the real ffmpeg.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "media/probe.h"
#include "shell/log.h"
#include "smart/plan.h"
#include "smart/plan_cache.h"
#include "smart/render.h"
#include "support/fixtures.h"

using namespace sw;
namespace fs = std::filesystem;

namespace {

using Frame = std::vector<std::uint8_t>;

struct RGB {
    int r, g, b;
};

// One packed RGB frame, painted in rectangles.
struct Strip {
    int w, h;
    Frame px;
    Strip(int w_, int h_, RGB c) : w(w_), h(h_), px(size_t(w_) * size_t(h_) * 3) { fill(0, w, 0, h, c); }
    // Columns x0 up to x1 and rows y0 up to y1, the ends excluded.
    void fill(int x0, int x1, int y0, int y1, RGB c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) set(x, y, c);
    }
    void set(int x, int y, RGB c) {
        size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
        px[i] = std::uint8_t(c.r);
        px[i + 1] = std::uint8_t(c.g);
        px[i + 2] = std::uint8_t(c.b);
    }
};

const RGB kBg{0x20, 0x40, 0x60};
const RGB kLogo{0xF0, 0xC0, 0x20};

// A 960 x 60 strip with a logo every 240 px from x 10, `logoW` wide, over
// rows 20 to 39. The middle of the strip (x 240) is plain but the next logo
// starts 10 px after it, so the repeat lines up at exactly one place.
// With logoW 60 the gaps are 180 px wide; with 220 they are 20 px.
Strip logos(int logoW, int w = 960) {
    Strip s(w, 60, kBg);
    for (int x = 10; x < w; x += 240) s.fill(x, std::min(x + logoW, w), 20, 40, kLogo);
    return s;
}

std::vector<Frame> frames(const Strip& s, int n = 3) { return std::vector<Frame>(size_t(n), s.px); }

// Gap columns of the two strips above: quiet runs of at least 18 columns
// (the 10 plain columns before the first logo are too short).
bool wideGap(int c) { return c >= 70 && (c - 10) % 240 >= 60; }
bool narrowGap(int c) { return c >= 230 && c < 950 && (c - 10) % 240 >= 220; }

// The column list with whole repeats, cut at 240 with a 240 px unit.
std::vector<std::int32_t> baseList(int n, int w = 960) {
    std::vector<std::int32_t> l;
    for (int x = 0; x < 240; ++x) l.push_back(x);
    if (n >= 0) {
        for (int k = 0; k <= n; ++k)
            for (int x = 240; x < 480; ++x) l.push_back(x);
        for (int x = 480; x < w; ++x) l.push_back(x);
    } else {
        for (int x = 240 - n * 240; x < w; ++x) l.push_back(x);
    }
    return l;
}

// Runs [s, e) of consecutive list positions showing gap columns.
std::vector<std::pair<size_t, size_t>> gapRuns(const std::vector<std::int32_t>& list, bool (*gap)(int)) {
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < list.size();) {
        if (!gap(list[i])) {
            ++i;
            continue;
        }
        size_t s = i;
        while (i < list.size() && gap(list[i])) ++i;
        runs.emplace_back(s, i);
    }
    return runs;
}

// Checks that `got` is `base` with |r| gap entries doubled (r > 0) or left
// out (r < 0), each gap run taking a share within one column of its
// proportional part of |r|.
void expectSpread(const std::vector<std::int32_t>& base, const std::vector<std::int32_t>& got, int r,
                  bool (*gap)(int)) {
    ASSERT_EQ(long(got.size()), long(base.size()) + r);
    std::vector<int> extra(base.size(), 0);  // per base position: copies added, or -1 when left out
    size_t j = 0;
    for (size_t i = 0; i < base.size(); ++i) {
        if (r > 0) {
            ASSERT_LT(j, got.size());
            ASSERT_EQ(got[j], base[i]) << "position " << i;
            ++j;
            while (j < got.size() && got[j] == base[i] && (i + 1 == base.size() || base[i + 1] != base[i])) {
                ++extra[i];
                ++j;
            }
        } else if (j < got.size() && got[j] == base[i]) {
            ++j;
        } else {
            extra[i] = -1;
        }
    }
    ASSERT_EQ(j, got.size());
    auto runs = gapRuns(base, gap);
    long total = 0;
    for (auto [s, e] : runs) total += long(e - s);
    for (size_t i = 0; i < base.size(); ++i)
        if (extra[i] != 0) EXPECT_TRUE(gap(base[i])) << "column " << base[i] << " is not in a gap";
    for (auto [s, e] : runs) {
        long changed = 0;
        for (size_t i = s; i < e; ++i) changed += std::abs(extra[i]);
        double fair = double(std::abs(r)) * double(e - s) / double(total);
        EXPECT_LT(std::fabs(double(changed) - fair), 1.0) << "run at " << s << " of " << (e - s);
    }
}

std::vector<std::int32_t> iota(int n) {
    std::vector<std::int32_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

}  // namespace

TEST(SmartPlan, WholeRepeatsAndLeftovers) {
    const auto wide = frames(logos(60)), narrow = frames(logos(220));
    struct Case {
        const std::vector<Frame>* art;
        int outW, copies, residual;
        bool resampled;
        std::string tail;  // the description after the period
    } cases[] = {
        {&wide, 1200, 1, 0, false, ", 1 more repeat added in the middle"},
        {&wide, 1440, 2, 0, false, ", 2 more repeats added in the middle"},
        {&wide, 720, -1, 0, false, ", 1 repeat taken out of the middle"},
        {&wide, 480, -2, 0, false, ", 2 repeats taken out of the middle"},
        {&wide, 1000, 0, 40, false, ", 40px extra spread across the gaps"},
        {&wide, 1100, 1, -100, false, ", 1 more repeat added in the middle, gaps tightened by 100px in total"},
        {&wide, 900, 0, -60, false, ", gaps tightened by 60px in total"},
        // 0 and 1 repeats are both good and 120 columns off: the rounded-down count wins.
        {&wide, 1080, 0, 120, false, ", 120px extra spread across the gaps"},
        // Two repeats out leaves 480 columns with 350 gap columns: 116 more
        // can be spread (348 needed), 117 cannot (351 needed), so the option
        // with one repeat out and 123 too many columns is taken instead.
        {&wide, 596, -2, 116, false, ", 2 repeats taken out of the middle, 116px extra spread across the gaps"},
        {&wide, 597, -1, -123, false, ", 1 repeat taken out of the middle, gaps tightened by 123px in total"},
        // Three 20 px gaps: 15 more columns fit (45 needed of 60), 30 do not.
        {&narrow, 975, 0, 15, false, ", 15px extra spread across the gaps"},
        {&narrow, 990, 0, 30, true, ", resized 3.0% to fit exactly"},
        {&narrow, 1216, 1, 16, false, ", 1 more repeat added in the middle, 16px extra spread across the gaps"},
        {&narrow, 1230, 1, 30, true, ", 1 more repeat added in the middle, resized 2.4% to fit exactly"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.art == &wide ? "wide gaps " : "narrow gaps ") << c.outW);
        auto plan = planFromFrames(*c.art, 960, 60, c.outW);
        ASSERT_TRUE(plan) << plan.error().msg;
        const SmartPlan& p = **plan;
        EXPECT_EQ(p.SrcW, 960);
        EXPECT_EQ(p.H, 60);
        EXPECT_EQ(p.OutW, c.outW);
        EXPECT_EQ(p.Period, 240);
        EXPECT_EQ(p.Copies, c.copies);
        EXPECT_EQ(p.Residual, c.residual);
        EXPECT_EQ(p.Resampled, c.resampled);
        EXPECT_FALSE(p.Gradient);
        EXPECT_EQ(p.Describe(), "Smart extend: artwork repeats every 240px" + c.tail);
        for (auto* arr : {&p.m0, &p.m1}) ASSERT_EQ(arr->size(), size_t(c.outW));
        ASSERT_EQ(p.fr.size(), size_t(c.outW));
        for (auto* arr : {&p.gm, &p.dg}) EXPECT_EQ(arr->size(), size_t(c.outW) * 3);
        for (auto* arr : {&p.gsum, &p.denW, &p.denB}) EXPECT_EQ(arr->size(), size_t(c.outW));

        auto base = baseList(c.copies);
        ASSERT_EQ(long(base.size()) + c.residual, c.outW);
        if (!c.resampled) {
            EXPECT_EQ(p.m1, p.m0);
            EXPECT_TRUE(std::all_of(p.fr.begin(), p.fr.end(), [](float f) { return f == 0; }));
            expectSpread(base, p.m0, c.residual, c.art == &wide ? wideGap : narrowGap);
        } else {
            // The whole list stretched to the width, blending neighbours.
            for (int x = 0; x < c.outW; ++x) {
                double u = double(base.size() - 1) * x / (c.outW - 1);
                size_t k = size_t(u);
                ASSERT_EQ(p.m0[size_t(x)], base[k]) << "x " << x;
                ASSERT_EQ(p.m1[size_t(x)], base[std::min(k + 1, base.size() - 1)]) << "x " << x;
                ASSERT_NEAR(p.fr[size_t(x)], u - double(k), 1e-5) << "x " << x;
            }
        }
    }
}

TEST(SmartPlan, OutputAsWideAsTheSourceKeepsEveryColumn) {
    auto plan = planFromFrames(frames(logos(60)), 960, 60, 960);
    ASSERT_TRUE(plan) << plan.error().msg;
    const SmartPlan& p = **plan;
    EXPECT_EQ(p.Copies, 0);
    EXPECT_EQ(p.Residual, 0);
    EXPECT_FALSE(p.Resampled);
    EXPECT_EQ(p.m0, iota(960));
    EXPECT_EQ(p.m1, iota(960));
    EXPECT_EQ(p.Describe(), "Smart extend: artwork repeats every 240px");

    // Rendering it gives the source back unchanged.
    Strip src = logos(60);
    Frame out(src.px.size());
    renderSmartFrame(p, src.px.data(), out.data());
    EXPECT_EQ(out, src.px);
}

TEST(SmartPlan, GapColumnsAreDoubledEvenly) {
    // Three 20 px gap runs take 5 more columns each, at every fourth column
    // from the third: 232, 236 ... 248 and the same in the two other gaps.
    auto plan = planFromFrames(frames(logos(220)), 960, 60, 975);
    ASSERT_TRUE(plan) << plan.error().msg;
    std::vector<int> seen(960, 0);
    for (auto c : (*plan)->m0) ++seen[size_t(c)];
    for (int c = 0; c < 960; ++c) {
        int off = c >= 230 && c < 950 ? (c - 10) % 240 - 220 : -1;  // place within a gap
        int want = off >= 0 && off % 4 == 2 ? 2 : 1;
        ASSERT_EQ(seen[size_t(c)], want) << "column " << c;
    }
    EXPECT_TRUE(std::is_sorted((*plan)->m0.begin(), (*plan)->m0.end()));
}

TEST(SmartPlan, GradientBackgroundIsStretched) {
    // Red rising by one level every 16 columns under white logos: one
    // period apart the background always differs by the same 15 levels.
    auto ramp = [](int x) { return RGB{30 + x / 16, 64, 120}; };
    Strip art(960, 60, kBg);
    for (int x = 0; x < 960; ++x) art.fill(x, x + 1, 0, 60, ramp(x));
    for (int x = 10; x < 960; x += 240) art.fill(x, x + 60, 20, 40, {255, 255, 255});

    const int outW = 1200;
    auto plan = planFromFrames(frames(art), 960, 60, outW);
    ASSERT_TRUE(plan) << plan.error().msg;
    const SmartPlan& p = **plan;
    EXPECT_TRUE(p.Gradient);
    EXPECT_EQ(p.Period, 240);
    EXPECT_EQ(p.Copies, 1);
    EXPECT_EQ(p.Describe(),
              "Smart extend: artwork repeats every 240px, 1 more repeat added in the middle, background gradient "
              "stretched to fit");

    // The background profile, smoothed as the planner does (radius 6).
    std::vector<float> profile(960 * 3);
    for (int x = 0; x < 960; ++x) {
        RGB c = ramp(x);
        profile[size_t(x) * 3] = float(c.r);
        profile[size_t(x) * 3 + 1] = float(c.g);
        profile[size_t(x) * 3 + 2] = float(c.b);
    }
    auto S = smoothProfile(profile, 960, 6);

    Frame out(size_t(outW) * 60 * 3);
    renderSmartFrame(p, art.px.data(), out.data());
    int farFromOwnColumn = 0;
    for (int x = 0; x < outW; ++x) {
        double v = 959.0 * x / (outW - 1);
        int a = int(v), b = std::min(a + 1, 959);
        double w = v - a;
        for (int c = 0; c < 3; ++c) {
            double want = (1 - w) * S[size_t(a) * 3 + size_t(c)] + w * S[size_t(b) * 3 + size_t(c)];
            for (int y : {0, 10, 45, 59}) {
                int got = out[(size_t(y) * outW + size_t(x)) * 3 + size_t(c)];
                ASSERT_NEAR(got, want, 1.5) << "x " << x << " y " << y << " channel " << c;
            }
            // In the repeated middle the stretched ramp is far from the
            // colour the column had in the source.
            if (std::fabs(want - profile[size_t(p.m0[size_t(x)]) * 3 + size_t(c)]) > 4) ++farFromOwnColumn;
        }
        // Logo pixels are left as they are.
        bool logo = art.px[(size_t(30) * 960 + size_t(p.m0[size_t(x)])) * 3 + 1] == 255;
        if (logo)
            for (int c = 0; c < 3; ++c) ASSERT_EQ(out[(size_t(30) * outW + size_t(x)) * 3 + size_t(c)], 255) << "x " << x;
    }
    EXPECT_GT(farFromOwnColumn, 100);
}

TEST(SmartPlan, Failures) {
    const std::string noRepeat =
        "this video's artwork doesn't repeat across its width, so it can't be extended smartly";
    // Grey noise: no column pattern comes back anywhere.
    Strip noise(960, 60, kBg);
    std::uint32_t seed = 12345;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 960; ++x) {
            seed = seed * 1664525u + 1013904223u;
            int v = int(seed >> 24);
            noise.set(x, y, {v, v, v});
        }
    struct Case {
        const char* name;
        std::vector<Frame> art;
        int srcW, outW;
        std::string err;
    } cases[] = {
        {"no frame", {}, 960, 1200, "couldn't read the video"},
        {"noise", frames(noise), 960, 1200, noRepeat},
        {"one colour", frames(Strip(960, 60, kBg)), 960, 1200, noRepeat},
        // Periods would have to be at least 3 x 60 and at most 2/3 of the width.
        {"270 wide", frames(logos(60, 270)), 270, 400, "this video is too narrow to extend smartly"},
        // Taking out 3 or 4 repeats from x 240 runs past the right edge.
        {"100 of 960", frames(logos(60)), 960, 100, "output is too small to rearrange this video"},
        // Two repeats out leaves 480 columns with too few gap columns for
        // 180 less, and resampling would be 60 % off.
        {"300 of 960", frames(logos(60)), 960, 300, "the artwork doesn't divide well into this width"},
        // Both counts are bad and 120 columns off: 11 % once resampled.
        {"1080 narrow gaps", frames(logos(220)), 960, 1080, "the artwork doesn't divide well into this width"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = planFromFrames(c.art, c.srcW, 60, c.outW);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().msg, c.err);
    }
    // Two columns wider than the too-narrow case the search can run.
    auto wider = planFromFrames(frames(logos(60, 272)), 272, 60, 400);
    if (!wider) EXPECT_NE(wider.error().msg, "this video is too narrow to extend smartly");
}

TEST(SmartSpreadGaps, Cases) {
    // Source columns 0 ... 9 unless given; the gap columns are marked.
    auto mask = [](std::initializer_list<int> cols) {
        std::vector<bool> m(16, false);
        for (int c : cols) m[size_t(c)] = true;
        return m;
    };
    struct Case {
        const char* name;
        std::vector<std::int32_t> list;
        std::vector<bool> gap;
        int r;
        std::vector<std::int32_t> want;
    } cases[] = {
        {"two more in one run", iota(10), mask({2, 3, 4, 5}), 2, {0, 1, 2, 3, 3, 4, 5, 5, 6, 7, 8, 9}},
        {"two less in one run", iota(10), mask({2, 3, 4, 5}), -2, {0, 1, 2, 4, 6, 7, 8, 9}},
        {"nothing to do", iota(10), mask({2, 3, 4, 5}), 0, iota(10)},
        // More than the run holds: columns are written three times.
        {"six more in four", iota(10), mask({2, 3, 4, 5}), 6, {0, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5, 6, 7, 8, 9}},
        // Shares of 3 each are cut to the two columns each run has: only
        // four columns go and the list stays longer than asked.
        {"six less in two runs of two", iota(10), mask({1, 2, 6, 7}), -6, {0, 3, 4, 5, 8, 9}},
        // Shares 1.125 and 1.875: the larger remainder gets the third column.
        {"remainders largest first", iota(10), mask({0, 1, 2, 4, 5, 6, 7, 8}), 3,
         {0, 1, 1, 2, 3, 4, 5, 5, 6, 7, 7, 8, 9}},
        // A run is counted over list positions, across a jump in columns.
        // Columns 1 2 3 1 2 3 make one run of six: its middle goes.
        {"run across a repeat", {0, 1, 2, 3, 1, 2, 3, 4}, mask({1, 2, 3}), -1, {0, 1, 2, 3, 2, 3, 4}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spreadGaps(c.list, c.gap, c.r), c.want);
    }

    // Equal remainders (2.5 each for two runs of five): one run takes three
    // columns (its 1st, 3rd and 5th), the other two (its 2nd and 4th).
    auto got = spreadGaps(iota(12), mask({1, 2, 3, 4, 5, 7, 8, 9, 10, 11}), 5);
    std::vector<std::int32_t> leftMore = {0, 1, 1, 2, 3, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 10, 11};
    std::vector<std::int32_t> rightMore = {0, 1, 2, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 9, 10, 11, 11};
    EXPECT_TRUE(got == leftMore || got == rightMore) << testing::PrintToString(got);
}

TEST(SmartSmoothProfile, MeansWithClampedEdges) {
    // Four columns, radius 2: windows of five, the ends repeated outwards.
    std::vector<float> p = {0, 100, 255, 10, 100, 0, 20, 100, 0, 30, 100, 0};
    auto s = smoothProfile(p, 4, 2);
    std::vector<float> want = {6, 100, 153, 12, 100, 102, 18, 100, 51, 24, 100, 0};
    ASSERT_EQ(s.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(s[i], want[i], 1e-4) << "at " << i;

    // A window wider than the profile: two columns, radius 3.
    s = smoothProfile({7, 0, 0, 14, 0, 0}, 2, 3);
    EXPECT_NEAR(s[0], (4 * 7 + 3 * 14) / 7.0, 1e-4);
    EXPECT_NEAR(s[3], (3 * 7 + 4 * 14) / 7.0, 1e-4);
    // One column is its own mean.
    s = smoothProfile({1, 2, 3}, 1, 5);
    EXPECT_EQ(s, (std::vector<float>{1, 2, 3}));
}

TEST(SmartDescribe, Pieces) {
    struct Case {
        int copies, residual, outW;
        bool resampled, gradient;
        std::string tail;
    } cases[] = {
        {0, 0, 1000, false, false, ""},
        {1, 0, 1000, false, false, ", 1 more repeat added in the middle"},
        {2, 0, 1000, false, false, ", 2 more repeats added in the middle"},
        {-1, 0, 1000, false, false, ", 1 repeat taken out of the middle"},
        {-2, 0, 1000, false, false, ", 2 repeats taken out of the middle"},
        {0, 25, 1000, true, false, ", resized 2.5% to fit exactly"},
        {0, -7, 700, true, false, ", resized 1.0% to fit exactly"},
        {3, -12, 1000, false, false, ", 3 more repeats added in the middle, gaps tightened by 12px in total"},
        {-1, 9, 1000, false, false, ", 1 repeat taken out of the middle, 9px extra spread across the gaps"},
        {0, 0, 1000, true, false, ""},  // resampled without a leftover says nothing about it
        {0, 0, 1000, false, true, ", background gradient stretched to fit"},
        {2, 40, 1000, true, true, ", 2 more repeats added in the middle, resized 4.0% to fit exactly, background "
                                  "gradient stretched to fit"},
    };
    for (auto& c : cases) {
        SmartPlan p;
        p.Period = 312;
        p.Copies = c.copies;
        p.Residual = c.residual;
        p.OutW = c.outW;
        p.Resampled = c.resampled;
        p.Gradient = c.gradient;
        EXPECT_EQ(p.Describe(), "Smart extend: artwork repeats every 312px" + c.tail);
    }
}

// ---- Through the real ffmpeg ----

namespace {

// The wide-gap strip as a 2 s clip with sound, coded losslessly.
std::string logoClip(int logoW = 60) {
    std::string vf = "color=c=0x204060:s=960x60:r=25:d=2";
    for (int x = 10; x < 960; x += 240)
        vf += ",drawbox=x=" + std::to_string(x) + ":y=20:w=" + std::to_string(logoW) + ":h=20:color=0xF0C020:t=fill";
    return swtest::fixture("smart_logos" + std::to_string(logoW) + ".mp4",
                           {"-f", "lavfi", "-i", vf, "-f", "lavfi", "-i", "sine=f=440:d=2", "-c:v", "libx264",
                            "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv444p", "-c:a", "aac", "-shortest"});
}

VideoInfo copyOf(const std::string& fixture, const std::string& name = "") {
    std::string dst = swtest::scratchDir() + "/" + (name.empty() ? baseName(fixture) : name);
    fs::copy_file(fixture, dst);
    auto info = Probe(swtest::ffmpeg(), dst);
    EXPECT_TRUE(info) << info.error().msg;
    return info ? *info : VideoInfo{};
}

std::vector<LogLine> logSince(std::int64_t n) { return activityLog().since(n); }

}  // namespace

TEST(SmartPlanSmart, RealClip) {
    VideoInfo src = copyOf(logoClip());
    ASSERT_EQ(src.Width, 960);
    auto same = PlanSmart(swtest::ffmpeg(), src, {960, 60});
    ASSERT_TRUE(same) << same.error().msg;
    EXPECT_EQ((*same)->Copies, 0);
    EXPECT_EQ((*same)->Residual, 0);
    EXPECT_FALSE((*same)->Resampled);
    EXPECT_EQ((*same)->m0, iota(960));
    EXPECT_EQ((*same)->m1, iota(960));
    EXPECT_EQ((*same)->Describe(), "Smart extend: artwork repeats every 240px");

    // At half the height the source is 480 px wide and repeats every 120.
    auto half = PlanSmart(swtest::ffmpeg(), src, {600, 30});
    ASSERT_TRUE(half) << half.error().msg;
    EXPECT_EQ((*half)->SrcW, 480);
    EXPECT_EQ((*half)->H, 30);
    EXPECT_EQ((*half)->Period, 120);
    EXPECT_EQ((*half)->Copies, 1);
    EXPECT_EQ((*half)->Residual, 0);
}

TEST(SmartPlanSmart, NothingToRead) {
    std::string sound = swtest::fixture("smart_sound_only.m4a", {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
    VideoInfo info;
    info.Path = sound;
    info.Width = 960;
    info.Height = 60;
    auto plan = PlanSmart(swtest::ffmpeg(), info, {1200, 60});
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().msg, "couldn't read the video");

    auto missing = PlanSmart("/nonexistent/ffmpeg", info, {1200, 60});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().msg, "couldn't read the video");
    EXPECT_FALSE(swtest::hasChildren());
}

TEST(SmartPlanSmart, CommandLineReportsAndMakesTheFile) {
    VideoInfo src = copyOf(logoClip(), "banner.mp4");
    auto r = swtest::run(swtest::stripwrightBin(),
                         {"--render", "--fit", "smart", "--size", "1200x60", "--length", "1", src.Path},
                         {"STRIPKIT_DEBUG=1", "XDG_CONFIG_HOME=" + swtest::scratchDir()});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"((^|\n)period 240 err \d+\.\d\d typical \d+\.\d\d devE \d+\.\d\d\n)")))
        << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.out, m,
        std::regex(R"((^|\n)  1200x60: Smart extend: artwork repeats every 240px, 1 more repeat added in the middle -> \[([^\]\n]+)\]\n)")))
        << r.out;
    std::string made = m[2];
    EXPECT_TRUE(made.ends_with(".mp4")) << made;
    EXPECT_TRUE(fs::exists(made)) << made;
    EXPECT_EQ(fs::path(made).parent_path(), fs::path(src.Path).parent_path());
}

TEST(SmartPlanCache, LogsOnceAndRemembersFailures) {
    VideoInfo src = copyOf(logoClip(), "cached.mp4");
    const std::string ff = swtest::ffmpeg();

    auto n = activityLog().last();
    auto first = smartPlan(ff, src, {1200, 60});
    ASSERT_TRUE(first) << first.error().msg;
    auto lines = logSince(n);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Kind, "step");
    EXPECT_EQ(lines[0].Text, "Analysing the design for smart extend to 1200 × 60…");
    EXPECT_EQ(lines[1].Kind, "info");
    EXPECT_EQ(lines[1].Text, "1200 × 60: Smart extend: artwork repeats every 240px, 1 more repeat added in the middle");

    n = activityLog().last();
    auto again = smartPlan(ff, src, {1200, 60});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), first->get());
    EXPECT_TRUE(logSince(n).empty());

    // A failure is logged once and kept.
    n = activityLog().last();
    auto small = smartPlan(ff, src, {100, 60});
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().msg, "output is too small to rearrange this video");
    lines = logSince(n);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Kind, "step");
    EXPECT_EQ(lines[0].Text, "Analysing the design for smart extend to 100 × 60…");
    EXPECT_EQ(lines[1].Kind, "warn");
    EXPECT_EQ(lines[1].Text, "Smart extend to 100 × 60 isn't possible: output is too small to rearrange this video");
    n = activityLog().last();
    small = smartPlan(ff, src, {100, 60});
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().msg, "output is too small to rearrange this video");
    EXPECT_TRUE(logSince(n).empty());

    // A new version under the same name is analysed again: the narrow-gap
    // design can only be resized to 1000.
    n = activityLog().last();
    auto widePlan = smartPlan(ff, src, {1000, 60});
    ASSERT_TRUE(widePlan);
    EXPECT_EQ((*widePlan)->Describe(), "Smart extend: artwork repeats every 240px, 40px extra spread across the gaps");
    fs::copy_file(logoClip(220), src.Path, fs::copy_options::overwrite_existing);
    n = activityLog().last();
    auto narrowPlan = smartPlan(ff, src, {1000, 60});
    ASSERT_TRUE(narrowPlan);
    EXPECT_EQ((*narrowPlan)->Describe(), "Smart extend: artwork repeats every 240px, resized 4.0% to fit exactly");
    lines = logSince(n);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Kind, "step");
}

TEST(SmartPlanCache, EmptiedWhenFull) {
    // Plans that fail at once (no ffmpeg there) are cached like any other.
    VideoInfo src;
    src.Path = swtest::scratchDir() + "/none.mp4";
    src.Width = 960;
    src.Height = 60;
    const std::string ff = "/nonexistent/ffmpeg";
    size_t before = smartCacheSize();
    int drops = 0, dropAt = -1;
    for (int i = 0; i < 42; ++i) {
        auto n = activityLog().last();
        auto r = smartPlan(ff, src, {200 + 2 * i, 60});
        ASSERT_FALSE(r);
        auto lines = logSince(n);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].Kind, "warn");
        EXPECT_TRUE(lines[1].Text.starts_with(fmt::format("Smart extend to {} × 60 isn't possible: ", 200 + 2 * i)))
            << lines[1].Text;
        size_t now = smartCacheSize();
        EXPECT_LE(now, 41u);
        if (now == before + 1) {
            before = now;
            continue;
        }
        // More than 40 held: emptied before this one was stored.
        EXPECT_EQ(before, 41u);
        EXPECT_EQ(now, 1u);
        ++drops;
        dropAt = i;
        before = now;
    }
    ASSERT_GE(drops, 1);
    // The one stored after emptying is still there; the one before it is not.
    auto n = activityLog().last();
    (void)smartPlan(ff, src, {200 + 2 * dropAt, 60});
    EXPECT_TRUE(logSince(n).empty());
    if (dropAt > 0) {
        (void)smartPlan(ff, src, {200 + 2 * (dropAt - 1), 60});
        auto lines = logSince(n);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].Kind, "step");
    }
    EXPECT_FALSE(swtest::hasChildren());
}
