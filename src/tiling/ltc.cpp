/*
 * Parses start timecodes and maps a video rate to an LTC rate, halving rates above 31. It converts
 * between timecodes and running frame counts with drop-frame correction and encodes each 80-bit
 * LTC frame. WriteLTC drives the chain: rate, starting count, one frame of bits per count,
 * biphase-mark half-bit levels, then smoothed 16-bit mono samples at 48 kHz in a raw file.
 */
#include "tiling/ltc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/process.h"
#include "core/text.h"

namespace sw {

Result<Timecode> parseTimecode(std::string_view text) {
    std::string_view t = trimSpace(text);
    if (t.empty()) return Timecode{};
    std::vector<std::string_view> parts;
    size_t i = 0;
    // Runs of ":", ";" or "." separate fields, and empty fields are skipped, so "10::00:00:00"
    // still gives four parts.
    while (i < t.size()) {
        while (i < t.size() && (t[i] == ':' || t[i] == ';' || t[i] == '.')) ++i;
        size_t start = i;
        while (i < t.size() && !(t[i] == ':' || t[i] == ';' || t[i] == '.')) ++i;
        if (i > start) parts.push_back(t.substr(start, i - start));
    }
    auto bad = failf("timecode {} should look like 10:00:00:00", goQuote(t));
    if (parts.size() != 4) return bad;
    long long v[4];
    for (int k = 0; k < 4; ++k)
        if (!parseInt(parts[size_t(k)], v[k]) || v[k] < 0 || v[k] > 2147483647) return bad;
    if (v[0] > 23 || v[1] > 59 || v[2] > 59) return failf("timecode {} is out of range", goQuote(t));
    return Timecode{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
}

LtcRate ltcRateFor(double v) {
    // Rates above 31 get one LTC frame per two video frames: 50 gives 25, and 59.94 gives 29.97
    // drop-frame.
    if (v > 31) v /= 2;
    if (std::fabs(v - 29.97) < 0.02) return {30, true, 30000.0 / 1001};
    if (std::fabs(v - 23.976) < 0.02) return {24, false, 24000.0 / 1001};
    // Zero, negative and NaN rates fall back to 25.
    if (!(v >= 1)) return {25, false, 25};
    int n = int(std::round(v));
    return {n, false, double(n)};
}

std::int64_t LtcRate::frameNumber(const Timecode& tc) const {
    std::int64_t M = std::int64_t(tc.hours) * 60 + tc.minutes;
    std::int64_t f = std::min<std::int64_t>(tc.frames, fps - 1);
    std::int64_t g = std::int64_t(fps) * (M * 60 + tc.seconds) + f;
    // Drop-frame skips two labels each minute except every tenth. At 00:10:00;00, M=10 removes 18,
    // so 18000-18 = 17982.
    if (drop) g -= 2 * (M - M / 10);
    return g;
}

Timecode LtcRate::timecode(std::int64_t t) const {
    if (drop) {
        // A drop-frame ten minutes has 17982 frames, and each dropped minute after the first has
        // 1798. Adding the skipped labels back gives a nominal 30 fps count: t=1800 becomes 1802,
        // shown as 00:01:00;02.
        std::int64_t D = t / 17982, m = t % 17982;
        t += 18 * D;
        if (m >= 2) t += 2 * ((m - 2) / 1798);
    }
    Timecode tc;
    tc.hours = int((t / (std::int64_t(fps) * 3600)) % 24);
    tc.minutes = int((t / (std::int64_t(fps) * 60)) % 60);
    tc.seconds = int((t / fps) % 60);
    tc.frames = int(t % fps);
    return tc;
}

std::string tmcdTimecode(std::string_view start, double videoFPS) {
    auto tc = parseTimecode(start);
    if (!tc) return {};
    LtcRate r = ltcRateFor(videoFPS);
    // Above 31 fps the container counts video frames, so the frames field doubles: 10:00:00:12 at
    // 50 fps gives 10:00:00:24.
    int frames = videoFPS > 31 ? tc->frames * 2 : tc->frames;
    return fmt::format("{:02d}:{:02d}:{:02d}{}{:02d}", tc->hours, tc->minutes, tc->seconds, r.drop ? ";" : ":", frames);
}

LtcFrame ltcBits(const LtcRate& rate, const Timecode& tc) {
    LtcFrame b{};
    auto put = [&](int first, int count, int value) {
        for (int i = 0; i < count; ++i) b[size_t(first + i)] = std::uint8_t((value >> i) & 1);
    };
    // The digits are binary-coded decimal at the LTC positions. Bit 10 carries the drop-frame
    // flag, and the unset bits stay zero.
    put(0, 4, tc.frames % 10);
    put(8, 2, tc.frames / 10);
    b[10] = rate.drop ? 1 : 0;
    put(16, 4, tc.seconds % 10);
    put(24, 3, tc.seconds / 10);
    put(32, 4, tc.minutes % 10);
    put(40, 3, tc.minutes / 10);
    put(48, 4, tc.hours % 10);
    put(56, 2, tc.hours / 10);
    const char* sync = "0011111111111101";
    for (int i = 0; i < 16; ++i) b[size_t(64 + i)] = sync[i] == '1';
    int ones = 0;
    for (auto bit : b) ones += bit;
    // The parity bit makes the count of ones even. It is bit 59 at 25 fps and bit 27 otherwise.
    if (ones % 2 == 1) b[rate.fps == 25 ? 59 : 27] = 1;
    return b;
}

Status WriteLTC(const std::string& path, std::string_view start, double videoFPS, double seconds) {
    const LtcRate rate = ltcRateFor(videoFPS);
    auto tc = parseTimecode(start);
    if (!tc) return std::unexpected(tc.error());
    const std::int64_t first = rate.frameNumber(*tc);
    // The loop below writes F+1 frames, starting at first.
    const std::int64_t F = std::int64_t(std::ceil(seconds * rate.exact));
    // Each frame is 80 bits, or 160 half-bits. At 25 fps this gives h = 48000/4000 = 12 samples.
    const double h = 48000.0 / (160.0 * rate.exact);  // samples per half-bit
    const size_t total = size_t(std::ceil(double(F * 160 + 160) * h));
    std::vector<std::int8_t> level(total, 0);

    // Boundaries are rounded from exact positions, so at 30000/1001 half-bits vary by a sample
    // without drifting.
    auto boundary = [&](std::int64_t k) { return std::min(total, size_t(std::llround(double(k) * h))); };
    std::int64_t k = 0;
    std::int8_t cur = -1;
    size_t filled = 0;
    auto fillTo = [&](size_t end) {
        for (; filled < end; ++filled) level[filled] = cur;
    };
    for (std::int64_t t = first; t <= first + F; ++t) {
        LtcFrame bits = ltcBits(rate, rate.timecode(t));
        for (auto bit : bits) {
            // Biphase mark: the level flips at every bit start, and a 1 flips again halfway.
            cur = std::int8_t(-cur);
            fillTo(boundary(k + 1));
            if (bit) cur = std::int8_t(-cur);
            fillTo(boundary(k + 2));
            k += 2;
        }
    }
    fillTo(boundary(k));

    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return failf("can't write the timecode track: {}", errnoText(errno));
    // The peak is about -10 dBFS: 32767 × 10^-0.5 ≈ 10362.
    const float amp = 32767.0f * std::pow(10.0f, -0.5f);
    std::vector<std::uint8_t> buf;
    buf.reserve(65536);
    bool ok = true;
    for (size_t i = 0; i < total && ok; ++i) {
        // A 1/4, 1/2, 1/4 smoothing with repeated edges softens each step. The sample just before
        // a flip from -1 to 1 becomes -0.5 of the peak.
        float p = level[i > 0 ? i - 1 : i], c = level[i], x = level[i + 1 < total ? i + 1 : i];
        auto v = std::int16_t(std::trunc((0.25f * p + 0.5f * c + 0.25f * x) * amp));
        // Each sample is written as little-endian s16.
        buf.push_back(std::uint8_t(std::uint16_t(v) & 0xFF));
        buf.push_back(std::uint8_t(std::uint16_t(v) >> 8));
        if (buf.size() >= 65536) {
            ok = writeFull(fd, buf.data(), buf.size());
            buf.clear();
        }
    }
    if (ok && !buf.empty()) ok = writeFull(fd, buf.data(), buf.size());
    // errno is kept before close can change it. A close failure counts only when every write
    // succeeded.
    int err = errno;
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (!ok) return failf("can't write the timecode track: {}", errnoText(err));
    return {};
}

}  // namespace sw
