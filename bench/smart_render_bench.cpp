// Composing smart-extended frames: sw::renderSmartFrame on a 13408 x 80
// plan built in memory from a 1422 x 80 source (a 1920 x 108 artwork at 80
// rows), next to a plain copy of the same output bytes.
//
// Four plans share the source and its column list:
//   plain       whole repeats and the leftover spread over the gaps, so the
//               list is exactly the output width (no blending, no gradient);
//   resampled   the same repeats without spreading, resampled to the width
//               (every column blends two source columns);
//   gradient    the plain list with the background gradient correction;
//   both        resampled and gradient.
// Before timing, every plan's output is checked byte for byte against a
// straightforward rendering of each pixel written here.
//
// Items are output pixels, so items_per_second is output pixels a second.
//
// Usage: smart_render_bench [Google Benchmark flags]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>

#include "smart/plan.h"
#include "smart/render.h"

namespace {

constexpr int kSrcW = 1422, kH = 80, kOutW = 13408;
constexpr int kPeriod = 300, kCut = 561;  // repeat unit: columns 561 ... 860

// The background profile: a smooth gradient from dark blue-green on the
// left to a lighter orange on the right.
std::vector<float> profile() {
    std::vector<float> p(size_t(kSrcW) * 3);
    for (int x = 0; x < kSrcW; ++x) {
        float t = float(x) / float(kSrcW - 1);
        p[size_t(x) * 3] = std::round(20 + 200 * t);
        p[size_t(x) * 3 + 1] = std::round(60 + 90 * t);
        p[size_t(x) * 3 + 2] = std::round(90 - 60 * t);
    }
    return p;
}

// Logos in the first half of every period, plain background in the rest.
bool inLogo(int x, int y) { return (x % kPeriod) < 150 && y >= 16 && y < 64; }
bool gapColumn(int x) { return (x % kPeriod) >= 160 && (x % kPeriod) < 290; }

// One source frame: the background with a little noise, and logos of
// white and dark strokes.
std::vector<std::uint8_t> sourceFrame(const std::vector<float>& bg) {
    std::vector<std::uint8_t> f(size_t(kSrcW) * kH * 3);
    std::uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 29) - 4;  // -4 ... 3
    };
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kSrcW; ++x)
            for (int c = 0; c < 3; ++c) {
                int v = int(bg[size_t(x) * 3 + size_t(c)]) + rnd();
                if (inLogo(x, y)) v = ((x / 7 + y / 5) % 3 == 0) ? 250 : ((x + y) % 5 == 0 ? 10 : 200 - 40 * c);
                f[(size_t(y) * kSrcW + size_t(x)) * 3 + size_t(c)] = std::uint8_t(std::clamp(v, 0, 255));
            }
    return f;
}

// The column list with whole repeats in the middle, as the planner builds
// it: columns before the cut, the unit n + 1 times, the rest.
std::vector<std::int32_t> repeats(int n) {
    std::vector<std::int32_t> l;
    for (int x = 0; x < kCut; ++x) l.push_back(x);
    for (int k = 0; k <= n; ++k)
        for (int x = kCut; x < kCut + kPeriod; ++x) l.push_back(x);
    for (int x = kCut + kPeriod; x < kSrcW; ++x) l.push_back(x);
    return l;
}

// A plan from a column list: exact when the list is the output width,
// else resampled; gradient data as the planner computes it.
sw::SmartPlan makePlan(const std::vector<std::int32_t>& list, bool gradient) {
    const std::vector<float> S = profile();
    sw::SmartPlan p;
    p.SrcW = kSrcW;
    p.H = kH;
    p.OutW = kOutW;
    p.Period = kPeriod;
    p.Gradient = gradient;
    const size_t ow = kOutW;
    p.m0.resize(ow);
    p.m1.resize(ow);
    p.fr.assign(ow, 0.0f);
    if (list.size() == ow) {
        p.m0 = list;
        p.m1 = list;
    } else {
        p.Resampled = true;
        for (size_t x = 0; x < ow; ++x) {
            double u = double(list.size() - 1) * double(x) / double(kOutW - 1);
            size_t k = size_t(std::trunc(u));
            p.m0[x] = list[k];
            p.m1[x] = list[std::min(k + 1, list.size() - 1)];
            p.fr[x] = float(u - double(k));
        }
    }
    p.gm.resize(ow * 3);
    p.dg.resize(ow * 3);
    p.gsum.resize(ow);
    p.denW.resize(ow);
    p.denB.resize(ow);
    for (size_t x = 0; x < ow; ++x) {
        double v = double(kSrcW - 1) * double(x) / double(kOutW - 1);
        size_t ia = size_t(std::trunc(v)), ib = std::min(ia + 1, size_t(kSrcW - 1));
        float wt = float(v - double(ia)), f = p.fr[x], sum = 0, white = 0;
        for (size_t c = 0; c < 3; ++c) {
            float g = S[size_t(p.m1[x]) * 3 + c] * f + (1 - f) * S[size_t(p.m0[x]) * 3 + c];
            p.gm[x * 3 + c] = g;
            p.dg[x * 3 + c] = (1 - wt) * S[ia * 3 + c] + wt * S[ib * 3 + c] - g;
            sum += g;
            white += 255 - g;
        }
        p.gsum[x] = sum;
        p.denW[x] = 1 / std::max(1.0f, white);
        p.denB[x] = 1 / std::max(1.0f, sum);
    }
    return p;
}

struct Setup {
    std::vector<std::uint8_t> src;
    sw::SmartPlan plain, resampled, gradient, both;
};

const Setup& setup() {
    static const Setup s = [] {
        Setup s;
        s.src = sourceFrame(profile());
        const int n = (kOutW - kSrcW) / kPeriod;  // whole repeats that fit
        const auto base = repeats(n);
        std::vector<bool> gap(kSrcW);
        for (int x = 0; x < kSrcW; ++x) gap[size_t(x)] = gapColumn(x);
        const auto exact = sw::spreadGaps(base, gap, kOutW - int(base.size()));
        s.plain = makePlan(exact, false);
        s.resampled = makePlan(base, false);
        s.gradient = makePlan(exact, true);
        s.both = makePlan(base, true);
        return s;
    }();
    return s;
}

// Each pixel on its own, straight from the formulas.
void referenceRender(const sw::SmartPlan& p, const std::uint8_t* src, std::uint8_t* out) {
    for (int y = 0; y < p.H; ++y)
        for (int x = 0; x < p.OutW; ++x) {
            const std::uint8_t* a = src + (size_t(y) * size_t(p.SrcW) + size_t(p.m0[size_t(x)])) * 3;
            const std::uint8_t* b = src + (size_t(y) * size_t(p.SrcW) + size_t(p.m1[size_t(x)])) * 3;
            const float f = p.fr[size_t(x)];
            float v[3];
            for (int k = 0; k < 3; ++k) {
                float first = (1 - f) * float(a[k]);
                float second = f * float(b[k]);
                v[k] = first + second;
            }
            if (p.Gradient) {
                float A = v[0] + v[1] + v[2] - p.gsum[size_t(x)];
                if (A >= 0) A = A * p.denW[size_t(x)];
                else A = -A * p.denB[size_t(x)];
                float D = 1 - std::min(A, 1.0f);
                for (int k = 0; k < 3; ++k) {
                    float add = p.dg[size_t(x) * 3 + size_t(k)] * D;
                    v[k] = v[k] + add;
                }
            }
            for (int k = 0; k < 3; ++k) {
                float w = v[k] + 0.5f;
                std::uint8_t byte = w <= 0 ? 0 : w >= 255 ? 255 : std::uint8_t(w);
                out[(size_t(y) * size_t(p.OutW) + size_t(x)) * 3 + size_t(k)] = byte;
            }
        }
}

bool checkAgainstReference(const char* name, const sw::SmartPlan& p, const std::vector<std::uint8_t>& src) {
    const size_t bytes = size_t(p.OutW) * size_t(p.H) * 3;
    std::vector<std::uint8_t> want(bytes), got(bytes, 0xAB);
    referenceRender(p, src.data(), want.data());
    sw::renderSmartFrame(p, src.data(), got.data());
    for (size_t i = 0; i < bytes; ++i)
        if (want[i] != got[i]) {
            std::fprintf(stderr, "%s: byte %zu (x %zu, y %zu) is %d, the reference gives %d\n", name, i,
                         (i / 3) % size_t(p.OutW), i / 3 / size_t(p.OutW), got[i], want[i]);
            return false;
        }
    return true;
}

void renderBench(benchmark::State& state, const sw::SmartPlan& plan) {
    const auto& src = setup().src;
    std::vector<std::uint8_t> out(size_t(plan.OutW) * size_t(plan.H) * 3);
    for (auto _ : state) {
        sw::renderSmartFrame(plan, src.data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * plan.OutW * plan.H);
    state.SetBytesProcessed(state.iterations() * std::int64_t(out.size()));
}

void BM_Render_Plain(benchmark::State& s) { renderBench(s, setup().plain); }
void BM_Render_Resampled(benchmark::State& s) { renderBench(s, setup().resampled); }
void BM_Render_Gradient(benchmark::State& s) { renderBench(s, setup().gradient); }
void BM_Render_GradientResampled(benchmark::State& s) { renderBench(s, setup().both); }

// The floor: copying an output frame's bytes from one buffer to another.
void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = size_t(kOutW) * kH * 3;
    std::vector<std::uint8_t> from(bytes, 7), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kOutW * kH);
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render_Plain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render_Resampled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render_Gradient)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render_GradientResampled)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const Setup& s = setup();
    std::printf("plan: %d x %d from %d x %d; resampled list %zu columns\n", kOutW, kH, kSrcW, kH,
                size_t(kSrcW + (kOutW - kSrcW) / kPeriod * kPeriod));
    bool ok = checkAgainstReference("plain", s.plain, s.src) && checkAgainstReference("resampled", s.resampled, s.src) &&
              checkAgainstReference("gradient", s.gradient, s.src) && checkAgainstReference("both", s.both, s.src);
    if (!ok || s.plain.Resampled || !s.resampled.Resampled) {
        std::fprintf(stderr, "smart_render_bench: the output differs from the reference rendering\n");
        return 1;
    }
    std::printf("output checked byte for byte against the reference rendering: identical\n\n");
    std::fflush(stdout);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
