#include "smart/plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#endif

#include "core/process.h"
#include "core/text.h"
#include "tiling/layout.h"

namespace sw {

namespace {

using Frames = std::vector<std::vector<std::uint8_t>>;
// The analysis reads frames through plain pointers, so PlanSmart can keep
// them in one block of its own.
using FramePtrs = std::vector<const std::uint8_t*>;

inline float luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// luma() of byte channels from three tables of the products: the same
// float products and the same two additions, without the conversions.
struct LumaTable {
    float r[256], g[256], b[256];
    LumaTable() {
        for (int v = 0; v < 256; ++v) {
            r[v] = 0.299f * float(v);
            g[v] = 0.587f * float(v);
            b[v] = 0.114f * float(v);
        }
    }
    float operator()(const std::uint8_t* px) const { return r[px[0]] + g[px[1]] + b[px[2]]; }
};
const LumaTable kLuma;

// Per-column, per-channel median over the chosen rows of every frame: the
// smallest value whose running count, doubled, reaches the total.
std::vector<float> medianProfile(const FramePtrs& frames, int w, int h, const std::vector<bool>& rows) {
    std::vector<float> profile(size_t(w) * 3);
    // Columns are handled in blocks; the counts are laid out value by
    // value, so the many pixels of one colour count into neighbouring
    // places.
    constexpr int kBlock = 64, kSpan = kBlock * 3;
    std::vector<std::uint32_t> hist(size_t(kSpan) * 256);
    std::vector<int> ys;
    for (int y = 0; y < h; ++y)
        if (rows[size_t(y)]) ys.push_back(y);
    const std::uint64_t total = std::uint64_t(ys.size()) * frames.size();
    for (int x0 = 0; x0 < w; x0 += kBlock) {
        const int n = std::min(kBlock, w - x0) * 3;
        std::fill(hist.begin(), hist.end(), 0);
        std::uint32_t* counts = hist.data();
        for (const std::uint8_t* f : frames) {
            for (int y : ys) {
                const std::uint8_t* px = f + (size_t(y) * size_t(w) + size_t(x0)) * 3;
                for (int i = 0; i < n; ++i) ++counts[size_t(px[i]) * kSpan + size_t(i)];
            }
        }
        for (int i = 0; i < n; ++i) {
            std::uint64_t run = 0;
            int v = 0;
            for (; v < 256; ++v) {
                run += counts[size_t(v) * kSpan + size_t(i)];
                if (2 * run >= total) break;
            }
            profile[size_t(x0) * 3 + size_t(i)] = float(std::min(v, 255));
        }
    }
    return profile;
}

// Sums of |a[i] - b_k[i]| over n_k floats for K pairs at once, returned as
// doubles. For each pair the additions are exactly those of summing it on
// its own: float lanes of four in two accumulators (even and odd groups of
// four), flushed to the double total every 4096 floats, the last odd group
// of four into the first accumulator, any last floats one by one. Doing
// several pairs side by side only gives the processor independent sums to
// work on while each one waits for its previous addition.
#if defined(__SSE2__)
// The groups of eight floats from `from` while the end is not passed, for
// four pairs at once, each into its own two accumulators; gives where it
// stopped.
inline size_t sideBySide4(const float* a, const float* const* b, size_t from, size_t to, __m128* acc0, __m128* acc1) {
    const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const float *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3];
    __m128 e0 = acc0[0], e1 = acc0[1], e2 = acc0[2], e3 = acc0[3];
    __m128 o0 = acc1[0], o1 = acc1[1], o2 = acc1[2], o3 = acc1[3];
    size_t i = from;
    for (; i + 8 <= to; i += 8) {
        const __m128 x = _mm_loadu_ps(a + i), y = _mm_loadu_ps(a + i + 4);
        e0 = _mm_add_ps(e0, _mm_and_ps(mask, _mm_sub_ps(x, _mm_loadu_ps(b0 + i))));
        o0 = _mm_add_ps(o0, _mm_and_ps(mask, _mm_sub_ps(y, _mm_loadu_ps(b0 + i + 4))));
        e1 = _mm_add_ps(e1, _mm_and_ps(mask, _mm_sub_ps(x, _mm_loadu_ps(b1 + i))));
        o1 = _mm_add_ps(o1, _mm_and_ps(mask, _mm_sub_ps(y, _mm_loadu_ps(b1 + i + 4))));
        e2 = _mm_add_ps(e2, _mm_and_ps(mask, _mm_sub_ps(x, _mm_loadu_ps(b2 + i))));
        o2 = _mm_add_ps(o2, _mm_and_ps(mask, _mm_sub_ps(y, _mm_loadu_ps(b2 + i + 4))));
        e3 = _mm_add_ps(e3, _mm_and_ps(mask, _mm_sub_ps(x, _mm_loadu_ps(b3 + i))));
        o3 = _mm_add_ps(o3, _mm_and_ps(mask, _mm_sub_ps(y, _mm_loadu_ps(b3 + i + 4))));
    }
    acc0[0] = e0, acc0[1] = e1, acc0[2] = e2, acc0[3] = e3;
    acc1[0] = o0, acc1[1] = o1, acc1[2] = o2, acc1[3] = o3;
    return i;
}
#endif

template <int K>
void absDiffSums(const float* a, const float* const* b, const size_t* n, double* out) {
    for (int k = 0; k < K; ++k) out[k] = 0;
    size_t done[K];
    for (int k = 0; k < K; ++k) done[k] = 0;
#if defined(__SSE2__)
    size_t longest = 0;
    for (int k = 0; k < K; ++k) longest = std::max(longest, n[k]);
    const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (size_t start = 0; start + 4 <= longest; start += 4096) {
        __m128 acc0[K], acc1[K];
        size_t end[K];
        // Side by side as far as every pair goes in this stretch.
        size_t common = start + 4096;
        for (int k = 0; k < K; ++k) {
            acc0[k] = _mm_setzero_ps();
            acc1[k] = _mm_setzero_ps();
            end[k] = std::min(n[k], start + 4096);
            common = start + 4 <= n[k] ? std::min(common, end[k]) : start;
        }
        size_t i = start;
        if constexpr (K == 4) i = sideBySide4(a, b, start, common, acc0, acc1);
        for (int k = 0; k < K; ++k) {
            if (start + 4 > n[k]) continue;
            size_t j = i;
            const float* bk = b[k];
            for (; j + 8 <= end[k]; j += 8) {
                acc0[k] = _mm_add_ps(acc0[k], _mm_and_ps(mask, _mm_sub_ps(_mm_loadu_ps(a + j), _mm_loadu_ps(bk + j))));
                acc1[k] = _mm_add_ps(acc1[k],
                                     _mm_and_ps(mask, _mm_sub_ps(_mm_loadu_ps(a + j + 4), _mm_loadu_ps(bk + j + 4))));
            }
            for (; j + 4 <= end[k]; j += 4)
                acc0[k] = _mm_add_ps(acc0[k], _mm_and_ps(mask, _mm_sub_ps(_mm_loadu_ps(a + j), _mm_loadu_ps(bk + j))));
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, _mm_add_ps(acc0[k], acc1[k]));
            out[k] += double(lanes[0]) + double(lanes[1]) + double(lanes[2]) + double(lanes[3]);
            done[k] = j;
        }
    }
#endif
    for (int k = 0; k < K; ++k)
        for (size_t i = done[k]; i < n[k]; ++i) out[k] += double(std::fabs(a[i] - b[k][i]));
}

// Smallest and largest value of each byte position over `rows` rows of
// `stride` bytes; lo and hi start at 255 and 0.
void byteRange(const std::uint8_t* px, size_t bytes, int rows, std::uint8_t* lo, std::uint8_t* hi) {
    for (int y = 0; y < rows; ++y, px += bytes) {
        size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= bytes; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
            __m128i* l = reinterpret_cast<__m128i*>(lo + i);
            __m128i* h = reinterpret_cast<__m128i*>(hi + i);
            _mm_storeu_si128(l, _mm_min_epu8(_mm_loadu_si128(l), v));
            _mm_storeu_si128(h, _mm_max_epu8(_mm_loadu_si128(h), v));
        }
#endif
        for (; i < bytes; ++i) {
            lo[i] = std::min(lo[i], px[i]);
            hi[i] = std::max(hi[i], px[i]);
        }
    }
}

// For R rows from y: the sum over all frames and columns of
// |luma(pixel) - pl[x]|, each in double, frame by frame, left to right.
template <int R>
void rowDeviation(const FramePtrs& frames, size_t w, size_t y, const float* pl, double* out) {
    double sum[R];
    for (int r = 0; r < R; ++r) sum[r] = 0;
    for (const std::uint8_t* f : frames) {
        const std::uint8_t* px = f + y * w * 3;
        for (size_t x = 0; x < w; ++x)
            for (int r = 0; r < R; ++r) sum[r] += double(std::fabs(kLuma(px + (size_t(r) * w + x) * 3) - pl[x]));
    }
    for (int r = 0; r < R; ++r) out[r] = sum[r];
}

Result<SmartPlanPtr> analyse(const FramePtrs& frames, int W, int H, int outW);

struct Option {
    int bad = 0;
    int absR = 0;
    int kc = 0;
    std::vector<std::int32_t> cols;
    int r = 0;
};

}  // namespace

std::vector<float> smoothProfile(const std::vector<float>& p, int width, int radius) {
    std::vector<float> out(size_t(width) * 3);
    const int n = 2 * radius + 1;
    for (int c = 0; c < 3; ++c) {
        // Running sum over the clamped window.
        double sum = 0;
        for (int k = -radius; k <= radius; ++k) sum += p[size_t(std::clamp(k, 0, width - 1)) * 3 + size_t(c)];
        for (int x = 0; x < width; ++x) {
            out[size_t(x) * 3 + size_t(c)] = float(sum / n);
            int leaving = std::clamp(x - radius, 0, width - 1), entering = std::clamp(x + radius + 1, 0, width - 1);
            sum += double(p[size_t(entering) * 3 + size_t(c)]) - double(p[size_t(leaving) * 3 + size_t(c)]);
        }
    }
    return out;
}

std::vector<std::int32_t> spreadGaps(const std::vector<std::int32_t>& list, const std::vector<bool>& gap, int r) {
    struct Run {
        size_t s, e;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < list.size();) {
        if (!gap[size_t(list[i])]) {
            ++i;
            continue;
        }
        size_t s = i;
        while (i < list.size() && gap[size_t(list[i])]) ++i;
        runs.push_back({s, i});
    }
    const long long m = std::llabs(r);
    long long total = 0;
    for (auto& run : runs) total += (long long)(run.e - run.s);
    if (runs.empty() || total == 0 || m == 0) return list;

    std::vector<long long> share(runs.size());
    struct Rem {
        size_t i;
        double f;
    };
    std::vector<Rem> rems;
    long long given = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        double exact = double(m) * double(runs[k].e - runs[k].s) / double(total);
        share[k] = (long long)std::trunc(exact);
        given += share[k];
        rems.push_back({k, exact - std::trunc(exact)});
    }
    std::stable_sort(rems.begin(), rems.end(), [](const Rem& a, const Rem& b) { return a.f > b.f; });
    for (size_t k = 0; k < rems.size() && given < m; ++k) {
        ++share[rems[k].i];
        ++given;
    }

    std::vector<int> marks(list.size(), 0);
    for (size_t k = 0; k < runs.size(); ++k) {
        long long len = (long long)(runs[k].e - runs[k].s);
        long long sh = share[k];
        if (r < 0 && sh > len) sh = len;
        for (long long d = 0; d < sh; ++d)
            ++marks[runs[k].s + size_t(std::trunc((double(d) + 0.5) * double(len) / double(sh)))];
    }
    std::vector<std::int32_t> out;
    out.reserve(size_t((long long)list.size() + r));
    for (size_t i = 0; i < list.size(); ++i) {
        if (r > 0) {
            for (int t = 0; t <= marks[i]; ++t) out.push_back(list[i]);
        } else if (marks[i] == 0) {
            out.push_back(list[i]);
        }
    }
    return out;
}

Result<SmartPlanPtr> planFromFrames(const Frames& frames, int W, int H, int outW) {
    FramePtrs ptrs;
    ptrs.reserve(frames.size());
    for (const auto& f : frames) ptrs.push_back(f.data());
    return analyse(ptrs, W, H, outW);
}

namespace {

Result<SmartPlanPtr> analyse(const FramePtrs& frames, int W, int H, int outW) {
    const size_t L = frames.size();
    if (L == 0) return fail("couldn't read the video");
    const size_t w = size_t(W);

    // Background profile: the median colour of each column, then again over
    // the rows that look like background when there are at least two.
    std::vector<bool> allRows(size_t(H), true);
    std::vector<float> P = medianProfile(frames, W, H, allRows);
    {
        std::vector<float> pl(w);
        for (size_t x = 0; x < w; ++x) pl[x] = luma(P[x * 3], P[x * 3 + 1], P[x * 3 + 2]);
        std::vector<bool> bgRows(size_t(H), false);
        int count = 0;
        // Four rows at a time: each row's sum still takes its terms in the
        // same order (frame by frame, left to right), but the four sums do
        // not wait for one another.
        double sums[4];
        for (int y = 0; y < H;) {
            const int rows = H - y >= 4 ? 4 : 1;
            if (rows == 4) rowDeviation<4>(frames, w, size_t(y), pl.data(), sums);
            else rowDeviation<1>(frames, w, size_t(y), pl.data(), sums);
            for (int r = 0; r < rows; ++r, ++y) {
                if (sums[r] / (double(W) * double(L)) < 3.0) {
                    bgRows[size_t(y)] = true;
                    ++count;
                }
            }
        }
        if (count >= 2) P = medianProfile(frames, W, H, bgRows);
    }

    // Smoothing and the gradient decision.
    const int radius = W / 140 > 5 ? W / 140 : 5;
    const std::vector<float> S = smoothProfile(P, W, radius);
    float range = 0, step = 0;
    for (int c = 0; c < 3; ++c) {
        float lo = 1e9f, hi = -1e9f;
        for (size_t x = 0; x < w; ++x) {
            lo = std::min(lo, S[x * 3 + size_t(c)]);
            hi = std::max(hi, S[x * 3 + size_t(c)]);
            if (x >= 1) step = std::max(step, std::fabs(P[x * 3 + size_t(c)] - P[(x - 1) * 3 + size_t(c)]));
        }
        range = std::max(range, hi - lo);
    }
    const bool gradient = range >= 6 && step <= 6;

    // Column statistics on up to 40 sample frames: mean and deviation of luma
    // down each column, stored even and odd columns apart and interleaved
    // (mean, deviation) so the period search compares contiguous runs.
    const size_t n = std::min<size_t>(L, 40);
    const size_t stride = std::max<size_t>(1, L / n);
    std::vector<size_t> samples;
    for (size_t i = 0; i < L && samples.size() < n; i += stride) samples.push_back(i);
    const size_t halfE = (w + 1) / 2, halfO = w / 2;
    std::vector<std::vector<float>> mean(samples.size(), std::vector<float>(w)), dev = mean;
    std::vector<std::vector<float>> even(samples.size(), std::vector<float>(halfE * 2)),
        odd(samples.size(), std::vector<float>(halfO * 2 + 2));
    for (size_t s = 0; s < samples.size(); ++s) {
        const std::uint8_t* f = frames[samples[s]];
        std::vector<double> sum(w, 0), sq(w, 0);
        for (int y = 0; y < H; ++y) {
            const std::uint8_t* px = f + size_t(y) * w * 3;
            for (size_t x = 0; x < w; ++x) {
                double l = kLuma(px + x * 3);
                sum[x] += l;
                sq[x] += l * l;
            }
        }
        for (size_t x = 0; x < w; ++x) {
            double m = sum[x] / H;
            double d = std::sqrt(std::max(0.0, sq[x] / H - m * m));
            mean[s][x] = float(m);
            dev[s][x] = float(d);
            auto& dst = x % 2 == 0 ? even[s] : odd[s];
            dst[(x / 2) * 2] = float(m);
            dst[(x / 2) * 2 + 1] = float(d);
        }
    }
    // Activity: the 95th percentile over frames of the column's largest
    // channel range.
    std::vector<float> Z(w);
    {
        std::vector<std::uint8_t> perFrame(w * L);  // column by column, L values each
        std::vector<std::uint8_t> lo(w * 3), hi(w * 3);
        for (size_t fi = 0; fi < L; ++fi) {
            std::fill(lo.begin(), lo.end(), 255);
            std::fill(hi.begin(), hi.end(), 0);
            byteRange(frames[fi], w * 3, H, lo.data(), hi.data());
            for (size_t x = 0; x < w; ++x) {
                int a = 0;
                for (int c = 0; c < 3; ++c) a = std::max(a, int(hi[x * 3 + size_t(c)]) - int(lo[x * 3 + size_t(c)]));
                perFrame[x * L + fi] = std::uint8_t(a);
            }
        }
        const size_t at = size_t(std::trunc(double(L - 1) * 0.95));
        for (size_t x = 0; x < w; ++x) {
            std::uint8_t* v = perFrame.data() + x * L;
            std::nth_element(v, v + at, v + L);
            Z[x] = v[at];
        }
    }

    // Period search.
    const int lo = std::max(3 * H, W / 40), hi = 2 * W / 3;
    if (lo >= hi) return fail("this video is too narrow to extend smartly");
    std::vector<double> err(size_t(hi - lo + 1));
    {
        // Four candidates at a time, each summed exactly as on its own.
        constexpr int K = 4;
        auto count = [&](int p) { return size_t((W - 1 - p) / 2 + 1); };  // even x with x + p < W
        auto second = [&](size_t s, int p) {
            return (p % 2 == 0 ? even[s].data() : odd[s].data()) + size_t(p / 2) * 2;
        };
        int p = lo;
        for (; p + K - 1 <= hi; p += K) {
            double total[K] = {}, part[K];
            const float* b[K];
            size_t n[K];
            for (int k = 0; k < K; ++k) n[k] = count(p + k) * 2;
            for (size_t s = 0; s < samples.size(); ++s) {
                for (int k = 0; k < K; ++k) b[k] = second(s, p + k);
                absDiffSums<K>(even[s].data(), b, n, part);
                for (int k = 0; k < K; ++k) total[k] += part[k];
            }
            for (int k = 0; k < K; ++k)
                err[size_t(p + k - lo)] = total[k] / (double(samples.size()) * double(count(p + k)));
        }
        for (; p <= hi; ++p) {
            double total = 0, part;
            const size_t n = count(p) * 2;
            for (size_t s = 0; s < samples.size(); ++s) {
                const float* b = second(s, p);
                absDiffSums<1>(even[s].data(), &b, &n, &part);
                total += part;
            }
            err[size_t(p - lo)] = total / (double(samples.size()) * double(count(p)));
        }
    }
    int best = lo;
    double t = err[0];
    for (int p = lo + 1; p <= hi; ++p)
        if (err[size_t(p - lo)] < t) t = err[size_t(p - lo)], best = p;

    // Is there a repeat at all?
    double avg = 0;
    for (auto& m : mean)
        for (float v : m) avg += v;
    avg /= double(samples.size()) * double(w);
    double devE = 0;
    for (auto& m : mean)
        for (float v : m) devE += std::fabs(double(v) - avg);
    devE /= double(samples.size()) * double(w);
    std::vector<double> sorted = err;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    const double typical = sorted[sorted.size() / 2];
    if (const char* dbg = std::getenv("STRIPKIT_DEBUG"); dbg && *dbg)
        std::fprintf(stderr, "period %d err %.2f typical %.2f devE %.2f\n", best, t, typical, devE);
    if (devE < 0.5 || t > 0.55 * typical)
        return fail("this video's artwork doesn't repeat across its width, so it can't be extended smartly");

    // The shortest period that is nearly as good as the best.
    int o = best;
    for (int p = lo; p <= hi; ++p) {
        double e = err[size_t(p - lo)];
        if (e > 1.25 * t + 0.05) continue;
        if (p - 1 >= lo && e > err[size_t(p - 1 - lo)]) continue;
        if (p + 1 <= hi && e > err[size_t(p + 1 - lo)]) continue;
        o = p;
        break;
    }

    // The quietest column within one period before the middle, and where the
    // next period starts there.
    std::vector<double> act(w);
    for (int x = 0; x < W; ++x) {
        int a = std::max(0, x - 4), b = std::min(x + 4, W - 1);
        double sum = 0;
        for (int k = a; k <= b; ++k) sum += Z[size_t(k)];
        act[size_t(x)] = sum / (b - a + 1);
    }
    int i0 = std::max(0, W / 2 - o);
    for (int x = i0 + 1; x <= std::min(W / 2, W - o); ++x)
        if (act[size_t(x)] < act[size_t(i0)]) i0 = x;
    const int a = std::max(4, o / 20);
    int i1 = -1;
    double bestCost = 0;
    for (int j = i0 + o - a; j <= std::min(i0 + o + a, W - 1); ++j) {
        double sum = 0;
        long long terms = 0;
        for (size_t s = 0; s < samples.size(); ++s)
            for (int k = -30; k <= 29; ++k) {
                int u = i0 + k, v = j + k;
                if (u < 0 || u >= W || v < 0 || v >= W) continue;
                sum += std::fabs(double(mean[s][size_t(u)]) - double(mean[s][size_t(v)]));
                ++terms;
            }
        double cost = (terms ? sum / double(terms) : 1000000000.0) + act[size_t(j)];
        if (i1 < 0 || cost < bestCost) i1 = j, bestCost = cost;
    }
    if (i1 <= i0) return fail("couldn't find a clean place to repeat the artwork");
    const int P1 = i1 - i0;

    // Gap columns: long runs of quiet columns.
    std::vector<bool> gap(w, false);
    const int minRun = std::max(12, 3 * H / 10);
    for (int x = 0; x < W;) {
        if (!(Z[size_t(x)] < 8)) {
            ++x;
            continue;
        }
        int s = x;
        while (x < W && Z[size_t(x)] < 8) ++x;
        if (x - s >= minRun)
            for (int k = s; k < x; ++k) gap[size_t(k)] = true;
    }

    // Whole repeats added or taken out, rounded down and up.
    const double q = double(outW - W) / double(P1);
    std::vector<Option> options;
    for (int count : {int(std::floor(q)), int(std::ceil(q))}) {
        Option opt;
        opt.kc = count;
        for (int x = 0; x < i0; ++x) opt.cols.push_back(x);
        if (count >= 0) {
            for (int rep = 0; rep <= count; ++rep)
                for (int x = i0; x < i1; ++x) opt.cols.push_back(x);
            for (int x = i1; x < W; ++x) opt.cols.push_back(x);
        } else {
            long long from = (long long)i0 + (long long)(-count) * P1;
            if (from >= W) continue;
            for (long long x = from; x < W; ++x) opt.cols.push_back(std::int32_t(x));
        }
        long long K = 0;
        for (auto c : opt.cols) K += gap[size_t(c)];
        const long long len = (long long)opt.cols.size();
        opt.r = int(outW - len);
        opt.absR = std::abs(opt.r);
        bool good = opt.r == 0 || (opt.r > 0 && double(K) >= 3.0 * opt.r) ||
                    (opt.r < 0 && double(K) >= 2.5 * double(len - outW));
        opt.bad = good ? 0 : 1;
        options.push_back(std::move(opt));
    }
    if (options.empty()) return fail("output is too small to rearrange this video");
    std::stable_sort(options.begin(), options.end(), [](const Option& x, const Option& y) {
        if (x.bad != y.bad) return x.bad < y.bad;
        return x.absR < y.absR;
    });
    Option& chosen = options.front();

    auto plan = std::make_shared<SmartPlan>();
    plan->SrcW = W;
    plan->H = H;
    plan->OutW = outW;
    plan->Period = o;
    plan->Copies = chosen.kc;
    plan->Residual = chosen.r;
    plan->Gradient = gradient;
    std::vector<std::int32_t> list = chosen.cols;
    if (chosen.r != 0 && chosen.bad == 0) list = spreadGaps(list, gap, chosen.r);

    const size_t ow = size_t(outW);
    plan->m0.resize(ow);
    plan->m1.resize(ow);
    plan->fr.assign(ow, 0.0f);
    if (list.size() == ow) {
        plan->m0 = list;
        plan->m1 = list;
    } else {
        plan->Resampled = true;
        for (size_t x = 0; x < ow; ++x) {
            double u = double(list.size() - 1) * double(x) / double(std::max(1, outW - 1));
            size_t k = size_t(std::trunc(u));
            plan->m0[x] = list[k];
            plan->m1[x] = list[std::min(k + 1, list.size() - 1)];
            plan->fr[x] = float(u - double(k));
        }
        if (std::fabs(double((long long)list.size() - outW)) / outW > 0.08)
            return fail("the artwork doesn't divide well into this width");
    }

    // Gradient data: the background each column shows and what the
    // stretched gradient has there.
    plan->gm.resize(ow * 3);
    plan->dg.resize(ow * 3);
    plan->gsum.resize(ow);
    plan->denW.resize(ow);
    plan->denB.resize(ow);
    for (size_t x = 0; x < ow; ++x) {
        double v = double(W - 1) * double(x) / double(std::max(1, outW - 1));
        size_t ia = size_t(std::trunc(v));
        size_t ib = std::min(ia + 1, w - 1);
        float wt = float(v - double(ia));
        float f = plan->fr[x];
        float sum = 0, white = 0;
        for (size_t c = 0; c < 3; ++c) {
            float g = S[size_t(plan->m1[x]) * 3 + c] * f + (1 - f) * S[size_t(plan->m0[x]) * 3 + c];
            plan->gm[x * 3 + c] = g;
            plan->dg[x * 3 + c] = (1 - wt) * S[ia * 3 + c] + wt * S[ib * 3 + c] - g;
            sum += g;
            white += 255 - g;
        }
        plan->gsum[x] = sum;
        plan->denW[x] = 1 / std::max(1.0f, white);
        plan->denB[x] = 1 / std::max(1.0f, sum);
    }
    return SmartPlanPtr(plan);
}

// Room for the kept frames, in one block. On Linux the block is mapped
// directly and the kernel is asked to back it with huge pages: filling a
// few hundred megabytes in pages of 4 KB costs, on some machines, as much
// as the analysis itself.
class FrameStore {
public:
    explicit FrameStore(size_t bytes) {
#if defined(__linux__)
        constexpr size_t kHuge = size_t(2) << 20;
        void* p = ::mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            map_ = static_cast<std::uint8_t*>(p);
            mapped_ = bytes + kHuge;
            data_ = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1));
#if defined(MADV_HUGEPAGE)
            ::madvise(data_, bytes, MADV_HUGEPAGE);  // advice only
#endif
            return;
        }
#endif
        own_ = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        data_ = own_.get();
    }
    ~FrameStore() {
#if defined(__linux__)
        if (map_) ::munmap(map_, mapped_);
#endif
    }
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;
    std::uint8_t* data() const { return data_; }

private:
    std::uint8_t* data_ = nullptr;
    std::uint8_t* map_ = nullptr;
    size_t mapped_ = 0;
    std::unique_ptr<std::uint8_t[]> own_;
};

}  // namespace

Result<SmartPlanPtr> PlanSmart(const std::string& ffmpeg, const VideoInfo& src, Size out) {
    const int W = TileWidth(src, out.H), H = out.H;
    std::vector<std::string> args = {
        "-hide_banner", "-nostdin", "-v", "error", "-i", src.Path, "-t", "60", "-vf",
        fmt::format("fps=4,scale={}:{}:flags=bicubic+{},format=rgb24", W, H, "accurate_rnd+full_chroma_int+full_chroma_inp"),
        "-f", "rawvideo", "pipe:1"};
    auto started = Process::start({ffmpeg, args, Stdio::Null, Stdio::Pipe, Stdio::Null});
    if (!started) return std::unexpected(started.error());
    Process child = std::move(*started);
#if defined(F_SETPIPE_SZ)
    // Frames are megabytes: a larger pipe means fewer wake-ups on both
    // sides. Where the system refuses, the default stays.
    ::fcntl(child.outFd(), F_SETPIPE_SZ, 1 << 20);
#endif
    constexpr size_t kMaxFrames = 120;
    const size_t frameBytes = size_t(W) * size_t(H) * 3;
    FrameStore store(frameBytes * kMaxFrames);
    FramePtrs frames;
    while (frames.size() < kMaxFrames) {
        std::uint8_t* f = store.data() + frames.size() * frameBytes;
        if (readFull(child.outFd(), f, frameBytes) != frameBytes) break;
        frames.push_back(f);
    }
    // The decoder goes on through the rest of its minute; drain it on another
    // thread while the analysis runs.
    std::thread drain([&child] {
        drainFd(child.outFd());
        child.wait();
    });
    auto plan = analyse(frames, W, H, out.W);
    drain.join();
    return plan;
}

std::string SmartPlan::Describe() const {
    std::string s = fmt::format("Smart extend: artwork repeats every {}px", Period);
    if (Copies >= 1) s += fmt::format(", {} more repeat{} added in the middle", Copies, plural(Copies));
    else if (Copies <= -1) s += fmt::format(", {} repeat{} taken out of the middle", -Copies, plural(-Copies));
    if (Residual != 0 && Resampled) s += fmt::format(", resized {:.1f}% to fit exactly", 100.0 * std::abs(Residual) / OutW);
    else if (Residual < 0) s += fmt::format(", gaps tightened by {}px in total", -Residual);
    else if (Residual > 0) s += fmt::format(", {}px extra spread across the gaps", Residual);
    if (Gradient) s += ", background gradient stretched to fit";
    return s;
}

}  // namespace sw
