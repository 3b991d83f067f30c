// Side-by-side cost of the source analysis against plain ffmpeg.
//
// For scroll and background detection, times the full detection call and a
// plain ffmpeg run with exactly the same arguments whose output goes
// straight to /dev/null. The difference is what reading, keeping and
// analysing the frames costs on our side. The four measurements are
// interleaved round by round so that drift in machine load hits them all
// alike, and every other round runs each pair in the opposite order; each
// figure is the median of the rounds.
//
// Usage: detect_bench SOURCE [FFMPEG] [--rounds N] [--only scroll|background]
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/process.h"
#include "measure.h"
#include "media/background.h"
#include "media/probe.h"
#include "media/scroll.h"

namespace {

using bench::measure;
using bench::median;
using bench::Sample;
using bench::Series;

// The arguments the detectors pass to ffmpeg; they end in "pipe:1".
std::vector<std::string> scrollArgs(const sw::VideoInfo& info) {
    int width = sw::analysisWidth(info.Width);
    return {"-hide_banner", "-nostdin", "-v", "error", "-i", info.Path, "-t", "60", "-an",
            "-vf", fmt::format("scale={}:{}:flags=area,format=gray", width, 12),
            "-f", "rawvideo", "pipe:1"};
}

std::vector<std::string> backgroundArgs(const sw::VideoInfo& info) {
    return {"-hide_banner", "-nostdin", "-v", "error", "-i", info.Path, "-t", "120", "-vf",
            fmt::format("fps=2,scale={}:{}:flags=neighbor+accurate_rnd+full_chroma_int+full_chroma_inp:"
                        "out_color_matrix=bt601:out_range=tv,format=yuv444p",
                        192, 48),
            "-frames:v", "60", "-f", "rawvideo", "pipe:1"};
}

// Plain ffmpeg: the same arguments, standard output on /dev/null, so
// "pipe:1" writes never block and nobody reads them.
void runPlain(const std::string& ffmpeg, const std::vector<std::string>& args) {
    auto p = sw::Process::start({ffmpeg, args, sw::Stdio::Null, sw::Stdio::Null, sw::Stdio::Null});
    if (!p) {
        fmt::print(stderr, "cannot start {}: {}\n", ffmpeg, p.error().text());
        std::exit(1);
    }
    p->wait();
}

// The kept frames, read the way scroll detection reads them.
std::vector<std::vector<std::uint8_t>> keptFrames(const std::string& ffmpeg, const sw::VideoInfo& info,
                                                  size_t* decoded) {
    auto p = sw::Process::start({ffmpeg, scrollArgs(info), sw::Stdio::Null, sw::Stdio::Pipe, sw::Stdio::Null});
    std::vector<std::vector<std::uint8_t>> kept;
    if (!p) return kept;
    const size_t bytes = size_t(sw::analysisWidth(info.Width)) * 12;
    const size_t step = size_t(sw::scrollStep(info.FPS));
    std::vector<std::uint8_t> frame(bytes);
    size_t n = 0;
    while (sw::readFull(p->outFd(), frame.data(), bytes) == bytes) {
        if (n++ % step == 0) kept.push_back(frame);
    }
    p->closeOut();
    p->wait();
    *decoded = n;
    return kept;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: {} SOURCE [FFMPEG] [--rounds N] [--only scroll|background]\n";
    std::string source, ffmpeg, only;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "-h" || a == "--help") {
            fmt::print(fmt::runtime(usage), argv[0]);
            return 0;
        } else if (source.empty()) {
            source = a;
        } else {
            ffmpeg = a;
        }
    }
    if (source.empty() || !(only.empty() || only == "scroll" || only == "background")) {
        fmt::print(stderr, fmt::runtime(usage), argv[0]);
        return 2;
    }
    const bool doScroll = only != "background", doBackground = only != "scroll";
    if (ffmpeg.empty()) ffmpeg = sw::lookPath("ffmpeg");
    if (ffmpeg.empty()) {
        fmt::print(stderr, "ffmpeg not found on PATH\n");
        return 1;
    }
    sw::ignoreSigpipe();

    auto probed = sw::Probe(ffmpeg, source);
    if (!probed) {
        fmt::print(stderr, "cannot probe {}: {}\n", source, probed.error().text());
        return 1;
    }
    const sw::VideoInfo info = *probed;
    fmt::print("source   {}: {}x{} at {} fps, {:.1f} s\n", info.Path, info.Width, info.Height, info.FPS,
               info.Duration);
    fmt::print("ffmpeg   {}\n", ffmpeg);
    fmt::print("rounds   {} (interleaved, order a b c d then b a d c, medians shown)\n\n", rounds);
    std::fflush(stdout);

    const auto sArgs = scrollArgs(info), bArgs = backgroundArgs(info);
    std::string scrollText, backgroundText;
    Series a{"a  DetectScroll", {}}, b{"b  ffmpeg, scroll args", {}}, c{"c  DetectBackground", {}},
        d{"d  ffmpeg, background args", {}};
    auto runA = [&] {
        a.samples.push_back(measure([&] {
            auto s = sw::DetectScroll(ffmpeg, info);
            scrollText = s ? s->Describe() : "error: " + s.error().text();
        }));
    };
    auto runB = [&] { b.samples.push_back(measure([&] { runPlain(ffmpeg, sArgs); })); };
    auto runC = [&] {
        c.samples.push_back(measure([&] {
            auto bg = sw::DetectBackground(ffmpeg, info);
            backgroundText = bg ? *bg : "error: " + bg.error().text();
        }));
    };
    auto runD = [&] { d.samples.push_back(measure([&] { runPlain(ffmpeg, bArgs); })); };
    auto last = [](const Series& s) { return s.samples.back().wall; };

    for (int r = 0; r < rounds; ++r) {
        // Every other round swaps each pair, so neither side always runs
        // straight after the other.
        bool swap = r % 2 == 1;
        if (doScroll) {
            if (swap) runB();
            runA();
            if (!swap) runB();
        }
        if (doBackground) {
            if (swap) runD();
            runC();
            if (!swap) runD();
        }
        std::string line = fmt::format("round {}/{}:", r + 1, rounds);
        if (doScroll) line += fmt::format(" a {:.3f} s, b {:.3f} s", last(a), last(b));
        if (doScroll && doBackground) line += ",";
        if (doBackground) line += fmt::format(" c {:.3f} s, d {:.3f} s", last(c), last(d));
        fmt::print("{}\n", line);
        std::fflush(stdout);
    }
    fmt::print("\n");

    fmt::print("{:<28} {:>10} {:>12} {:>12}\n", "measurement", "wall s", "ffmpeg cpu s", "own cpu s");
    for (const Series* s : {&a, &b, &c, &d}) {
        if (s->samples.empty()) continue;
        fmt::print("{:<28} {:>10.3f} {:>12.3f} {:>12.3f}\n", s->name, s->wall(), s->child(), s->self());
    }
    // Besides the ratio of the medians: the median of the ratios within each
    // round, whose two runs met much the same load, and the ratio of CPU
    // time (ours plus ffmpeg's), which other load on the machine disturbs
    // less than wall time.
    auto totalCpu = [](const Series& s) { return s.cpu(); };
    using bench::paired;
    fmt::print("\n{:<24} {:>8} {:>8} {:>8}\n", "ratio", "wall", "paired", "cpu");
    if (doScroll)
        fmt::print("{:<24} {:>8.3f} {:>8.3f} {:>8.3f}\n", "a/b (scroll)", a.wall() / b.wall(), paired(a, b),
                   totalCpu(a) / totalCpu(b));
    if (doBackground)
        fmt::print("{:<24} {:>8.3f} {:>8.3f} {:>8.3f}\n", "c/d (background)", c.wall() / d.wall(), paired(c, d),
                   totalCpu(c) / totalCpu(d));
    fmt::print("\n");
    if (doScroll) fmt::print("scroll result       {}\n", scrollText);
    if (doBackground) fmt::print("background result   {}\n", backgroundText);
    if (!doScroll) return 0;

    // The analysis alone, on frames read once up front.
    size_t decoded = 0;
    auto kept = keptFrames(ffmpeg, info, &decoded);
    sw::ScrollParams prm;
    prm.rate = info.FPS > 0 ? info.FPS : 25;
    prm.step = sw::scrollStep(info.FPS);
    prm.width = sw::analysisWidth(info.Width);
    prm.sourceWidth = info.Width;
    std::vector<double> wall, cpu;
    for (int r = 0; r < std::max(rounds, 5); ++r) {
        Sample s = measure([&] {
            volatile bool sink = sw::analyseScroll(kept, prm).Scrolling;
            (void)sink;
        });
        wall.push_back(s.wall);
        cpu.push_back(s.selfCpu);
    }
    double analysis = median(wall);
    fmt::print("\nscroll analysis alone ({} decoded frames, {} kept, width {}): {:.4f} s wall, {:.4f} s cpu\n",
               decoded, kept.size(), prm.width, analysis, median(cpu));
    fmt::print("  = {:.1f}% of DetectScroll's wall time; reading the pipe and keeping frames: {:.3f} s cpu\n",
               100 * analysis / a.wall(), std::max(0.0, a.self() - median(cpu)));
    return 0;
}
