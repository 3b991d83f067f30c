/*
 * Guesses a background colour from edge pixels of small planar YUV frames. ffmpeg is asked for up
 * to 60 frames scaled to 192 x 48 as raw yuv444p on its standard output; each frame's left and
 * right two columns and top and bottom rows go into an exact and a coarse histogram. The busiest
 * coarse bucket is chosen first, then its most frequent exact colour is converted to RGB hex.
 * backgroundFromFrames runs the same choice on frames already in memory.
 */
#include "media/background.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/process.h"

namespace sw {

namespace {

constexpr int kW = 192, kH = 48;
constexpr size_t kPlane = size_t(kW) * kH;
constexpr size_t kFrame = 3 * kPlane;

struct Histograms {
    std::unordered_map<std::uint32_t, std::uint32_t> exact;
    // 64 levels per channel (value / 4) give 64^3 = 2^18 buckets, so nearby shades count together.
    std::vector<std::uint32_t> coarse = std::vector<std::uint32_t>(1 << 18, 0);

    void add(const unsigned char* f, int x, int y) {
        size_t i = size_t(y) * kW + size_t(x);
        std::uint32_t Y = f[i], U = f[kPlane + i], V = f[2 * kPlane + i];
        ++exact[(Y << 16) | (U << 8) | V];
        // Example: Y 16, U 128, V 128 falls in bucket 4 * 4096 + 32 * 64 + 32 = 18464.
        ++coarse[(Y / 4) * 4096 + (U / 4) * 64 + (V / 4)];
    }

    void addFrame(const unsigned char* f) {
        // 4 x 48 + 2 x 192 = 576 samples per frame; pixels where the columns meet the top and
        // bottom rows are added by both loops.
        for (int y = 0; y < kH; ++y)
            for (int x : {0, 1, kW - 2, kW - 1}) add(f, x, y);
        for (int x = 0; x < kW; ++x)
            for (int y : {0, kH - 1}) add(f, x, y);
    }

    std::string pick() const {
        // max_element returns the first maximum, so equal buckets resolve to the lowest index.
        auto best = std::max_element(coarse.begin(), coarse.end());
        std::uint32_t bucket = std::uint32_t(best - coarse.begin());
        std::uint32_t colour = 0, count = 0;
        for (auto [key, n] : exact) {
            std::uint32_t Y = key >> 16, U = (key >> 8) & 0xFF, V = key & 0xFF;
            if ((Y / 4) * 4096 + (U / 4) * 64 + (V / 4) != bucket) continue;
            // Within the bucket the most frequent exact colour wins, ties going to the smallest
            // packed YUV value, so the result does not depend on hash order.
            if (n > count || (n == count && key < colour)) colour = key, count = n;
        }
        RGB c = yuv601ToRGB(int(colour >> 16), int((colour >> 8) & 0xFF), int(colour & 0xFF));
        return fmt::format("#{:02X}{:02X}{:02X}", c.R, c.G, c.B);
    }
};

int channel(double v) { return int(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

RGB yuv601ToRGB(int y, int u, int v) {
    // Example: Y 16 with neutral chroma (128, 128) gives black; Y 235 gives d = 255.0, so white.
    double d = 1.164383 * (y - 16), uu = u - 128, vv = v - 128;
    return RGB{channel(d + 1.596027 * vv), channel(d - 0.391762 * uu - 0.812968 * vv), channel(d + 2.017232 * uu)};
}

Result<std::string> backgroundFromFrames(std::string_view frames) {
    Histograms h;
    // Bytes past the last whole 27648-byte frame are ignored.
    size_t whole = frames.size() / kFrame;
    if (whole == 0) return fail("could not read frames");
    for (size_t i = 0; i < whole; ++i) h.addFrame(reinterpret_cast<const unsigned char*>(frames.data()) + i * kFrame);
    return h.pick();
}

Result<std::string> DetectBackground(const std::string& ffmpeg, const VideoInfo& src) {
    // Two frames a second for at most 60 frames covers up to the first 30 seconds; neighbour
    // scaling avoids blending colours.
    std::vector<std::string> args = {
        "-hide_banner", "-nostdin", "-v", "error", "-i", src.Path, "-t", "120", "-vf",
        fmt::format("fps=2,scale={}:{}:flags=neighbor+accurate_rnd+full_chroma_int+full_chroma_inp:"
                    "out_color_matrix=bt601:out_range=tv,format=yuv444p",
                    kW, kH),
        "-frames:v", "60", "-f", "rawvideo", "pipe:1"};
    auto started = Process::start({ffmpeg, args, Stdio::Null, Stdio::Pipe, Stdio::Null});
    if (!started) return std::unexpected(started.error());
    Process& p = *started;
    Histograms h;
    std::vector<unsigned char> frame(kFrame);  // one buffer, reused for every frame
    size_t frames = 0;
    // A short or failed read ends the loop, so only whole frames are counted.
    while (readFull(p.outFd(), frame.data(), kFrame) == kFrame) {
        h.addFrame(frame.data());
        ++frames;
    }
    // Closing output before wait means ffmpeg, if still writing, gets an error instead of blocking
    // on a full pipe.
    p.closeOut();
    p.wait();
    if (frames == 0) return fail("could not read frames");
    return h.pick();
}

}  // namespace sw
