#include "smart/render.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/process.h"
#include "core/text.h"
#include "shell/log.h"

namespace sw {

namespace {

inline std::uint8_t toByte(float value) {
    float v = value + 0.5f;
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return std::uint8_t(v);
}

// One output pixel, straight from the formulas: blend, gradient, round.
template <bool Grad, bool Blend>
inline void composePixel(const SmartPlan& plan, const std::uint8_t* row, std::uint8_t* dst, size_t x) {
    const std::uint8_t* a = row + size_t(plan.m0[x]) * 3;
    float v[3] = {float(a[0]), float(a[1]), float(a[2])};
    if constexpr (Blend) {
        // With a weight of 0 this gives a exactly, so plans without
        // blending can skip it.
        const std::uint8_t* b = row + size_t(plan.m1[x]) * 3;
        const float f = plan.fr[x], g = 1 - f;
        for (int k = 0; k < 3; ++k) v[k] = g * float(a[k]) + f * float(b[k]);
    }
    if constexpr (Grad) {
        float A = v[0] + v[1] + v[2] - plan.gsum[x];
        A = A >= 0 ? A * plan.denW[x] : -A * plan.denB[x];
        const float D = 1 - std::min(A, 1.0f);
        for (int k = 0; k < 3; ++k) v[k] += plan.dg[x * 3 + size_t(k)] * D;
    }
    for (int k = 0; k < 3; ++k) dst[x * 3 + size_t(k)] = toByte(v[k]);
}

#if defined(__SSE2__)
// Four output columns at a time, one channel per register. Every lane does
// the very operations composePixel does, in the same order and in single
// precision, so the bytes are the same; clamping with min and max before
// truncating gives what toByte's comparisons give.

// A pixel's three bytes (and, unless `Tight`, the next byte, which is never
// used) as one 32-bit word. `Tight` is for the last row, where the byte
// after the last pixel lies outside the frame.
template <bool Tight>
inline int pixelWord(const std::uint8_t* p) {
    std::uint32_t w;
    if constexpr (Tight) {
        std::uint16_t lo;
        std::memcpy(&lo, p, 2);
        w = std::uint32_t(lo) | (std::uint32_t(p[2]) << 16);
    } else {
        std::memcpy(&w, p, 4);
    }
    return int(w);
}

struct Planes {
    __m128 r, g, b;
};

// The source pixels of four output columns, as floats per channel.
template <bool Tight>
inline Planes gather(const std::uint8_t* row, const std::int32_t* m) {
    const __m128i w = _mm_setr_epi32(pixelWord<Tight>(row + size_t(m[0]) * 3), pixelWord<Tight>(row + size_t(m[1]) * 3),
                                     pixelWord<Tight>(row + size_t(m[2]) * 3), pixelWord<Tight>(row + size_t(m[3]) * 3));
    const __m128i ff = _mm_set1_epi32(0xFF);
    return {_mm_cvtepi32_ps(_mm_and_si128(w, ff)), _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(w, 8), ff)),
            _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(w, 16), ff))};
}

inline __m128i toBytes(__m128 v) {
    v = _mm_min_ps(_mm_max_ps(_mm_add_ps(v, _mm_set1_ps(0.5f)), _mm_setzero_ps()), _mm_set1_ps(255.0f));
    return _mm_cvttps_epi32(v);
}

// Columns 0 ... 4 × groups - 1 of one row. Each group stores 14 bytes for
// its 12, so the caller leaves at least one column after the last group.
template <bool Grad, bool Blend, bool Tight>
void composeGroups(const SmartPlan& plan, const std::uint8_t* row, std::uint8_t* dst, size_t groups) {
    const std::int32_t* m0 = plan.m0.data();
    const std::int32_t* m1 = plan.m1.data();
    const float* fr = plan.fr.data();
    const float* gsum = plan.gsum.data();
    const float* denW = plan.denW.data();
    const float* denB = plan.denB.data();
    const float* dg = plan.dg.data();
    const __m128 one = _mm_set1_ps(1.0f), sign = _mm_set1_ps(-0.0f);
    const __m128i low3 = _mm_set1_epi64x(0xFFFFFF), high3 = _mm_set1_epi64x(0xFFFFFF000000);
    for (size_t x = 0; x < groups * 4; x += 4) {
        Planes v = gather<Tight>(row, m0 + x);
        if constexpr (Blend) {
            const Planes b = gather<Tight>(row, m1 + x);
            const __m128 f = _mm_loadu_ps(fr + x), g = _mm_sub_ps(one, f);
            v.r = _mm_add_ps(_mm_mul_ps(g, v.r), _mm_mul_ps(f, b.r));
            v.g = _mm_add_ps(_mm_mul_ps(g, v.g), _mm_mul_ps(f, b.g));
            v.b = _mm_add_ps(_mm_mul_ps(g, v.b), _mm_mul_ps(f, b.b));
        }
        if constexpr (Grad) {
            __m128 A = _mm_sub_ps(_mm_add_ps(_mm_add_ps(v.r, v.g), v.b), _mm_loadu_ps(gsum + x));
            const __m128 up = _mm_cmpge_ps(A, _mm_setzero_ps());
            const __m128 towardsWhite = _mm_mul_ps(A, _mm_loadu_ps(denW + x));
            const __m128 towardsBlack = _mm_mul_ps(_mm_xor_ps(A, sign), _mm_loadu_ps(denB + x));
            A = _mm_or_ps(_mm_and_ps(up, towardsWhite), _mm_andnot_ps(up, towardsBlack));
            const __m128 D = _mm_sub_ps(one, _mm_min_ps(A, one));
            // dg holds r g b per column: split twelve values into channels.
            const float* d = dg + x * 3;
            const __m128 d0 = _mm_loadu_ps(d), d1 = _mm_loadu_ps(d + 4), d2 = _mm_loadu_ps(d + 8);
            const __m128 dr = _mm_shuffle_ps(d0, _mm_shuffle_ps(d1, d2, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
            const __m128 dgr = _mm_shuffle_ps(_mm_shuffle_ps(d0, d1, _MM_SHUFFLE(0, 0, 1, 1)),
                                              _mm_shuffle_ps(d1, d2, _MM_SHUFFLE(2, 2, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 db = _mm_shuffle_ps(_mm_shuffle_ps(d0, d1, _MM_SHUFFLE(1, 1, 2, 2)), d2, _MM_SHUFFLE(3, 0, 2, 0));
            v.r = _mm_add_ps(v.r, _mm_mul_ps(dr, D));
            v.g = _mm_add_ps(v.g, _mm_mul_ps(dgr, D));
            v.b = _mm_add_ps(v.b, _mm_mul_ps(db, D));
        }
        // Back to packed r g b: each 32-bit lane holds one pixel's bytes,
        // each 64-bit half is closed up to six bytes and stored.
        __m128i p = _mm_or_si128(_mm_or_si128(toBytes(v.r), _mm_slli_epi32(toBytes(v.g), 8)),
                                 _mm_slli_epi32(toBytes(v.b), 16));
        p = _mm_or_si128(_mm_and_si128(p, low3), _mm_and_si128(_mm_srli_epi64(p, 8), high3));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x * 3), p);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x * 3 + 6), _mm_unpackhi_epi64(p, p));
    }
}
#endif

template <bool Grad, bool Blend>
void composeRows(const SmartPlan& plan, const std::uint8_t* src, std::uint8_t* out) {
    const size_t ow = size_t(plan.OutW), sw3 = size_t(plan.SrcW) * 3;
    for (int y = 0; y < plan.H; ++y) {
        const std::uint8_t* row = src + size_t(y) * sw3;
        std::uint8_t* dst = out + size_t(y) * ow * 3;
        size_t x = 0;
#if defined(__SSE2__)
        const size_t groups = ow > 4 ? (ow - 1) / 4 : 0;
        if (y + 1 < plan.H) composeGroups<Grad, Blend, false>(plan, row, dst, groups);
        else composeGroups<Grad, Blend, true>(plan, row, dst, groups);
        x = groups * 4;
#endif
        for (; x < ow; ++x) composePixel<Grad, Blend>(plan, row, dst, x);
    }
}

}  // namespace

void renderSmartFrame(const SmartPlan& plan, const std::uint8_t* src, std::uint8_t* out) {
    // A plan that is not resampled has every weight 0, and blending with 0
    // gives the first column exactly.
    if (plan.Gradient) {
        if (plan.Resampled) composeRows<true, true>(plan, src, out);
        else composeRows<true, false>(plan, src, out);
        return;
    }
    if (plan.Resampled) {
        composeRows<false, true>(plan, src, out);
        return;
    }
    // Each pixel is its source column's, unchanged: moved as one 32-bit
    // word whose fourth byte the next pixel overwrites. The last pixel of
    // each row is moved on its own, and in the last row every pixel is read
    // as three bytes, so nothing outside either frame is touched.
    const size_t ow = size_t(plan.OutW), sw3 = size_t(plan.SrcW) * 3;
    const std::int32_t* m0 = plan.m0.data();
    for (int y = 0; y < plan.H; ++y) {
        const std::uint8_t* row = src + size_t(y) * sw3;
        std::uint8_t* dst = out + size_t(y) * ow * 3;
        if (ow == 0) continue;
        const bool lastRow = y + 1 == plan.H;
        for (size_t x = 0; x + 1 < ow; ++x) {
            const std::uint8_t* p = row + size_t(m0[x]) * 3;
            std::uint32_t w;
            if (lastRow) {
                std::uint16_t lo;
                std::memcpy(&lo, p, 2);
                w = std::uint32_t(lo) | (std::uint32_t(p[2]) << 16);
            } else {
                std::memcpy(&w, p, 4);
            }
            std::memcpy(dst + x * 3, &w, 4);
        }
        const std::uint8_t* p = row + size_t(m0[ow - 1]) * 3;
        std::memcpy(dst + (ow - 1) * 3, p, 3);
    }
}

std::vector<std::string> smartDecoderArgs(const VideoInfo& src, const SmartPlan& plan, const Options& opts) {
    const double fps = outFPS(opts, src);
    std::vector<std::string> a = {"-hide_banner", "-nostdin", "-v", "error"};
    if (opts.Duration > 0) a.insert(a.end(), {"-stream_loop", "-1"});
    a.insert(a.end(), {"-i", src.Path});
    if (opts.Duration > 0) a.insert(a.end(), {"-t", fmt::format("{:.3f}", opts.Duration)});
    a.insert(a.end(), {"-an", "-vf",
                       fmt::format("fps={},scale={}:{}:flags=bicubic+{},format=rgb24", fmtFPS(fps), plan.SrcW, plan.H,
                                   "accurate_rnd+full_chroma_int+full_chroma_inp"),
                       "-f", "rawvideo", "pipe:1"});
    return a;
}

std::vector<std::string> smartEncoderArgs(const VideoInfo& src, const SmartPlan& plan, const Options& opts,
                                          const Outputs& out, const AudioSetup& audio) {
    const double fps = outFPS(opts, src);
    std::vector<std::string> a = {"-hide_banner", "-nostdin", "-y", "-v", "error", "-f", "rawvideo", "-pix_fmt",
                                  "rgb24", "-s", fmt::format("{}x{}", plan.OutW, plan.H), "-r", fmtFPS(fps), "-i",
                                  "pipe:0"};
    a.insert(a.end(), audio.inputs.begin(), audio.inputs.end());
    if (!audio.graph.empty()) a.insert(a.end(), {"-filter_complex", audio.graph});
    size_t nextMap = 0;
    auto mapFor = [&] { return audio.maps.at(std::min(nextMap++, audio.maps.size() - 1)); };
    if (!out.H264.empty()) {
        auto o = outputArgs("h264", out.H264, "0:v", mapFor(), src, fps,
                            "scale=out_color_matrix=bt601:out_range=tv:flags=bicubic+"
                            "accurate_rnd+full_chroma_int+full_chroma_inp,format=yuv420p",
                            opts);
        a.insert(a.end(), o.begin(), o.end());
    }
    if (!out.HAP.empty()) {
        auto o = outputArgs("hap", out.HAP, "0:v", mapFor(), src, fps, "format=rgba", opts);
        a.insert(a.end(), o.begin(), o.end());
    }
    return a;
}


Status EncodeSmart(Context& ctx, const std::string& ffmpeg, const VideoInfo& src, const SmartPlan& plan,
                   const Options& opts, const Outputs& out, const Progress& progress) {
    const double fps = outFPS(opts, src);
    const double expected = OutDuration(opts, src) * fps;
    auto audio = prepareAudio(src, int(out.List().size()), fps, opts);
    if (!audio) return std::unexpected(audio.error());
    // The audio setup removes its LTC file however this returns.

    const auto decArgs = smartDecoderArgs(src, plan, opts);
    const auto encArgs = smartEncoderArgs(src, plan, opts, out, *audio);
    LineLogger decLog("ff"), encLog("ff");
    logf("cmd", cmdLine(ffmpeg, decArgs));
    logf("cmd", cmdLine(ffmpeg, encArgs));
    logf("info", "Smart extend: reading {} × {} frames, writing {} × {}", plan.SrcW, plan.H, plan.OutW, plan.H);

    auto enc = Process::start({ffmpeg, encArgs, Stdio::Pipe, Stdio::Null, Stdio::Pipe}, &ctx);
    if (!enc) return std::unexpected(enc.error());
    std::thread encFollow = followInto(enc->errFd(), encLog);
    auto dec = Process::start({ffmpeg, decArgs, Stdio::Null, Stdio::Pipe, Stdio::Pipe}, &ctx);
    if (!dec) {
        enc->closeIn();
        enc->wait();
        encFollow.join();
        return std::unexpected(dec.error());
    }
    std::thread decFollow = followInto(dec->errFd(), decLog);
#if defined(F_SETPIPE_SZ)
    // Frames are megabytes: larger pipes mean fewer wake-ups for all three
    // processes. Where the system refuses, the default stays.
    ::fcntl(enc->inFd(), F_SETPIPE_SZ, 1 << 20);
    ::fcntl(dec->outFd(), F_SETPIPE_SZ, 1 << 20);
#endif

    const size_t inBytes = size_t(plan.SrcW) * size_t(plan.H) * 3, outBytes = size_t(plan.OutW) * size_t(plan.H) * 3;
    std::vector<std::uint8_t> in(inBytes), frame(outBytes);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto lastReport = start;
    long long frames = 0;
    std::string writeError;
    while (readFull(dec->outFd(), in.data(), inBytes) == inBytes) {
        renderSmartFrame(plan, in.data(), frame.data());
        if (!writeFull(enc->inFd(), frame.data(), outBytes)) {
            writeError = fmt::format("write |1: {}", errnoText(errno));
            break;
        }
        ++frames;
        if (expected > 0 && frames % 10 == 0 && progress) progress(std::min(0.99, double(frames) / expected));
        auto now = Clock::now();
        if (now - lastReport > std::chrono::seconds(2)) {
            double elapsed = std::chrono::duration<double>(now - start).count();
            logf("ff", "frame={} of {:.0f} fps={:.1f}", frames, expected, double(frames) / elapsed);
            lastReport = now;
        }
    }

    enc->closeIn();
    drainFd(dec->outFd());
    dec->wait();
    enc->wait();
    decFollow.join();
    encFollow.join();

    if (ctx.cancelled()) return fail("cancelled");
    if (!enc->ok()) return failf("encoding failed: {}", encLog.String());
    if (!dec->ok()) return failf("decoding failed: {}", decLog.String());
    if (!writeError.empty()) return fail(writeError);
    if (frames == 0) return fail("no frames were decoded");
    if (progress) progress(1);
    return {};
}

}  // namespace sw
