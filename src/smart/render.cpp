#include "smart/render.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <fmt/format.h>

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

}  // namespace

void renderSmartFrame(const SmartPlan& plan, const std::uint8_t* src, std::uint8_t* out) {
    const size_t ow = size_t(plan.OutW), sw3 = size_t(plan.SrcW) * 3;
    const std::int32_t* m0 = plan.m0.data();
    const std::int32_t* m1 = plan.m1.data();
    const float* fr = plan.fr.data();
    for (int y = 0; y < plan.H; ++y) {
        const std::uint8_t* row = src + size_t(y) * sw3;
        std::uint8_t* dst = out + size_t(y) * ow * 3;
        if (!plan.Gradient && !plan.Resampled) {
            // Every weight is 0: each pixel is its source column's, unchanged.
            for (size_t x = 0; x < ow; ++x) {
                const std::uint8_t* p = row + size_t(m0[x]) * 3;
                dst[x * 3] = p[0];
                dst[x * 3 + 1] = p[1];
                dst[x * 3 + 2] = p[2];
            }
            continue;
        }
        for (size_t x = 0; x < ow; ++x) {
            const std::uint8_t* a = row + size_t(m0[x]) * 3;
            const std::uint8_t* b = row + size_t(m1[x]) * 3;
            const float f = fr[x], g = 1 - f;
            float v[3];
            for (int k = 0; k < 3; ++k) v[k] = g * float(a[k]) + f * float(b[k]);
            if (plan.Gradient) {
                float A = v[0] + v[1] + v[2] - plan.gsum[x];
                A = A >= 0 ? A * plan.denW[x] : -A * plan.denB[x];
                const float D = 1 - std::min(A, 1.0f);
                for (int k = 0; k < 3; ++k) v[k] += plan.dg[x * 3 + size_t(k)] * D;
            }
            for (int k = 0; k < 3; ++k) dst[x * 3 + size_t(k)] = toByte(v[k]);
        }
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

namespace {

// Copies a child's error output into a line logger on a thread of its own.
std::thread follow(int fd, LineLogger& sink) {
    return std::thread([fd, &sink] {
        char buf[8192];
        while (true) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sink.write(std::string_view(buf, size_t(n)));
        }
    });
}

}  // namespace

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
    std::thread encFollow = follow(enc->errFd(), encLog);
    auto dec = Process::start({ffmpeg, decArgs, Stdio::Null, Stdio::Pipe, Stdio::Pipe}, &ctx);
    if (!dec) {
        enc->closeIn();
        enc->wait();
        encFollow.join();
        return std::unexpected(dec.error());
    }
    std::thread decFollow = follow(dec->errFd(), decLog);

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
    {
        char buf[65536];
        while (readFull(dec->outFd(), buf, sizeof buf) == sizeof buf) {
        }
    }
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
