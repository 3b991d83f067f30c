/*
 * Decides whether a video's picture scrolls sideways by decoding its first minute in grey, scaled
 * to at most 960 pixels wide and 12 rows high. DetectScroll derives the sampling parameters from
 * the probed VideoInfo, reads raw frames from ffmpeg's pipe and keeps one frame in every step.
 * analyseScroll then looks at each changing pair of kept frames and finds the sideways shift with
 * the lowest shiftCost. It takes the median of those shifts and counts the pairs that agree with
 * it. The result is turned into a direction, a speed in source pixels per second, and a wrapCost
 * verdict on whether the edges join.
 */
#include "media/scroll.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/process.h"
#include "core/text.h"

namespace sw {

namespace {

constexpr int kRows = 12;

// Sum of absolute differences of n bytes.
inline std::uint64_t sad(const std::uint8_t* a, const std::uint8_t* b, int n) {
    std::uint64_t sum = 0;
    int i = 0;
#if defined(__SSE2__)
    // _mm_sad_epu8 sums absolute differences of each 8-byte half into two 64-bit lanes. The lanes
    // are added together at the end, and the scalar loop finishes any tail shorter than 16 bytes.
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(x, y));
    }
    sum = std::uint64_t(_mm_cvtsi128_si64(acc)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
    for (; i < n; ++i) sum += std::uint64_t(std::abs(int(a[i]) - int(b[i])));
    return sum;
}

}  // namespace

double shiftCost(const std::uint8_t* p, const std::uint8_t* q, int width, int rows, int s) {
    // Columns j of q against columns j + s of p.
    int first = s <= 0 ? -s : 0;
    int last = s <= 0 ? width - 1 : width - s - 1;
    int cols = last - first + 1;
    // A shift that compares fewer than half the columns returns infinity, so it cannot beat a
    // finite cost.
    if (cols < width / 2 || cols <= 0) return std::numeric_limits<double>::infinity();
    std::uint64_t sum = 0;
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* qr = q + size_t(r) * size_t(width);
        const std::uint8_t* pr = p + size_t(r) * size_t(width);
        sum += sad(qr + first, pr + first + s, cols);
    }
    // Dividing by the number of compared bytes makes costs from shifts with different overlaps
    // comparable.
    return double(sum) / (double(rows) * cols);
}

double wrapCost(const std::uint8_t* p, const std::uint8_t* q, int width, int rows, int s) {
    std::uint64_t sum = 0, n = 0;
    for (int r = 0; r < rows; ++r) {
        const std::uint8_t* qr = q + size_t(r) * size_t(width);
        const std::uint8_t* pr = p + size_t(r) * size_t(width);
        for (int k = 0; k < width; ++k) {
            int src = k + s;
            // Only columns whose shifted source falls off the frame are scored, each against the
            // column that wraps in from the other side. For example, s = 3 with width 100 compares
            // q's columns 97..99 with p's columns 0..2.
            if (src >= 0 && src < width) continue;
            int m = ((src % width) + width) % width;
            sum += std::uint64_t(std::abs(int(qr[k]) - int(pr[m])));
            ++n;
        }
    }
    return n == 0 ? 0 : double(sum) / double(n);
}

// At 25 fps every 5th frame is kept, 0.2 s apart, and at 60 fps every 12th. At 2.5 fps or below,
// every frame is kept.
int scrollStep(double fps) {
    double r = fps > 0 ? fps : 25;
    return std::max(1, int(std::round(0.2 * r)));
}

int analysisWidth(int sourceWidth) {
    int a = std::min(sourceWidth, 960);
    return a - (a % 2);
}

int pairStride(size_t kept) {
    // Up to 121 kept frames, every adjacent pair is compared. With 200 kept frames the stride is
    // (200+118)/120 = 2.
    if (kept < 1 || kept - 1 <= 120) return 1;
    return int((kept + 118) / 120);
}

ScrollInfo analyseScroll(const std::vector<std::vector<std::uint8_t>>& kept, const ScrollParams& prm) {
    ScrollInfo info;
    size_t K = kept.size();
    if (K < 3) return info;
    const int A = prm.width;
    const int S = pairStride(K);

    struct Pair {
        int d;
        double e, e0, wrapErr;
    };
    std::vector<Pair> pairs;
    int changing = 0;
    for (size_t g = 0; g + 1 < K; g += size_t(S)) {
        const std::uint8_t* P = kept[g].data();
        const std::uint8_t* Q = kept[g + 1].data();
        double c0 = shiftCost(P, Q, A, kRows, 0);
        // A pair whose unshifted difference is under 0.8 per byte counts as still and stays out of
        // the share's denominator.
        if (c0 < 0.8) continue;
        ++changing;
        int best = 0;
        double bestCost = c0;
        for (int s = -(A / 4); s <= A / 4; ++s) {
            if (s == 0) continue;
            double c = shiftCost(P, Q, A, kRows, s);
            if (c < bestCost) bestCost = c, best = s;
        }
        // A pair counts as moving only if its best non-zero shift cuts the unshifted cost by at
        // least 40%.
        if (best != 0 && bestCost < 0.6 * c0) pairs.push_back({best, bestCost, c0, wrapCost(P, Q, A, kRows, best)});
    }
    if (changing == 0 || pairs.size() < 3) return info;

    std::vector<int> shifts;
    for (auto& p : pairs) shifts.push_back(p.d);
    std::sort(shifts.begin(), shifts.end());
    int x = shifts[shifts.size() / 2];
    // A median shift of 20 accepts shifts from 15 to 25, while small medians still allow a margin
    // of 1.5.
    double tol = std::max(1.5, 0.25 * std::abs(x));
    int agree = 0;
    double wrapSum = 0, costSum = 0;
    for (auto& p : pairs) {
        if (std::abs(p.d - x) <= tol) {
            ++agree;
            wrapSum += p.wrapErr;
            costSum += p.e;
        }
    }
    info.Share = double(agree) / changing;
    if (agree >= 3 && info.Share >= 0.5) {
        info.Scrolling = true;
        info.Direction = x < 0 ? "right" : "left";
        double interval = double(prm.step) / prm.rate;
        // With a 1920-wide source, A = 960, x = 4 and step 5 at 25 fps, the interval is 0.2 s and
        // the speed is 1920*4/960/0.2 = 40 px/s.
        info.Speed = std::round(double(prm.sourceWidth) * std::abs(x) / A / interval);
        // The edges count as seamless when the average wrap error is at most 4 plus twice the
        // average matched cost of the agreeing pairs.
        info.Seamless = wrapSum / agree <= 4 + 2 * (costSum / agree);
    }
    return info;
}

Result<ScrollInfo> DetectScroll(const std::string& ffmpeg, const VideoInfo& src) {
    if (src.Width < 16 || src.Height <= 0) return fail("no picture");
    ScrollParams prm;
    prm.rate = src.FPS > 0 ? src.FPS : 25;
    prm.step = scrollStep(src.FPS);
    prm.width = analysisWidth(src.Width);
    prm.sourceWidth = src.Width;

    std::vector<std::string> args = {"-hide_banner", "-nostdin", "-v", "error", "-i", src.Path, "-t", "60", "-an",
                                     "-vf", fmt::format("scale={}:{}:flags=area,format=gray", prm.width, kRows),
                                     "-f", "rawvideo", "pipe:1"};
    auto started = Process::start({ffmpeg, args, Stdio::Null, Stdio::Pipe, Stdio::Null});
    if (!started) return std::unexpected(started.error());
    Process& child = *started;
    const size_t frameBytes = size_t(prm.width) * kRows;
    std::vector<std::vector<std::uint8_t>> kept;
    std::vector<std::uint8_t> skip(frameBytes);
    for (size_t index = 0;; ++index) {
        // Unkept frames are still read, into a reused scratch buffer, so reads stay on frame
        // boundaries; a short read ends the loop.
        bool keep = index % size_t(prm.step) == 0;
        std::vector<std::uint8_t> frame;
        if (keep) frame.resize(frameBytes);
        std::uint8_t* dst = keep ? frame.data() : skip.data();
        if (readFull(child.outFd(), dst, frameBytes) != frameBytes) break;
        if (keep) kept.push_back(std::move(frame));
    }
    child.closeOut();
    child.wait();
    return analyseScroll(kept, prm);
}

Json toJson(const ScrollInfo& s) {
    Json j = Json::object();
    j["scrolling"] = s.Scrolling;
    if (!s.Direction.empty()) j["direction"] = s.Direction;
    if (s.Speed != 0) j["speed"] = jnum(s.Speed);
    j["seamless"] = s.Seamless;
    j["share"] = jnum(s.Share);
    return j;
}

std::string ScrollInfo::Describe(const ScrollInfo* s) {
    if (!s || !s->Scrolling) {
        // A non-scrolling record whose agreeing share is at least 15% gets the "mostly" wording
        // with that share as a percentage; an absent record or a lower share reads "doesn't
        // scroll".
        if (s && s->Share >= 0.15)
            return fmt::format("mostly doesn't scroll (it moves sideways about {:.0f}% of the time)", 100 * s->Share);
        return "doesn't scroll";
    }
    return fmt::format("scrolls {} at about {:.0f} px/s", s->Direction, s->Speed) +
           (s->Seamless ? "; its edges join seamlessly" : "; its left and right edges don't line up, so a join may show");
}

}  // namespace sw
