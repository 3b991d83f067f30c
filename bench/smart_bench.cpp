// Smart extend against what it waits on.
//
// encode: sw::EncodeSmart (decoder, our composition, encoder) against the
//         tiled sw::Encode ("center") of the same source, size, rate and
//         length, the plan made once beforehand with sw::PlanSmart.
// plan:   sw::PlanSmart end to end, against ffmpeg run alone with exactly
//         the arguments PlanSmart gives it (its output on /dev/null), and
//         sw::planFromFrames alone on the frames PlanSmart would read.
// The measurements of each part are interleaved round by round, every other
// round in the opposite order; the figures are medians over the rounds.
//
// Usage: smart_bench ENCODE_SOURCE PLAN_SOURCE [FFMPEG] [--rounds N]
//                    [--only encode|plan] [--seconds S] [--fps F]
//                    [--size WxH] [--plan-size WxH]
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/context.h"
#include "core/files.h"
#include "core/process.h"
#include "core/text.h"
#include "measure.h"
#include "media/background.h"
#include "media/probe.h"
#include "smart/plan.h"
#include "smart/render.h"
#include "tiling/encode.h"
#include "tiling/layout.h"
#include "tiling/options.h"

namespace {

// Prints the message under the program's name on stderr and exits with status 1, so any failed
// setup step or failed run ends the whole benchmark rather than leaving a round without a sample.
[[noreturn]] void die(const std::string& what) {
    fmt::print(stderr, "smart_bench: {}\n", what);
    std::exit(1);
}

// Probing is fatal on failure, because both parts need the source's size, rate and duration before
// anything runs.
sw::VideoInfo probe(const std::string& ffmpeg, const std::string& path) {
    auto p = sw::Probe(ffmpeg, path);
    if (!p) die("cannot probe " + path + ": " + p.error().text());
    return *p;
}

// Prints one row per series, all medians over the rounds: wall time, CPU time of child processes,
// and CPU time of this process.
void printSeries(const std::vector<const bench::Series*>& all) {
    fmt::print("{:<34} {:>9} {:>12} {:>10}\n", "measurement", "wall s", "ffmpeg cpu s", "own cpu s");
    for (const auto* s : all)
        fmt::print("{:<34} {:>9.3f} {:>12.3f} {:>10.3f}\n", s->name, s->wall(), s->child(), s->self());
}

// The arguments PlanSmart gives ffmpeg, "pipe:1" at the end.
std::vector<std::string> planArgs(const sw::VideoInfo& info, int srcW, int h) {
    // Decodes at most 60 s at 4 frames a second, scaled to srcW x h as packed RGB on stdout.
    // planPart relies on this and reads frames of exactly srcW*h*3 bytes.
    return {"-hide_banner", "-nostdin", "-v", "error", "-i", info.Path, "-t", "60", "-vf",
            fmt::format("fps=4,scale={}:{}:flags=bicubic+{},format=rgb24", srcW, h,
                        "accurate_rnd+full_chroma_int+full_chroma_inp"),
            "-f", "rawvideo", "pipe:1"};
}

void encodePart(const std::string& ffmpeg, const std::string& source, int rounds, double secs, double fps,
                sw::Size size) {
    // Each source is probed once, and every round reuses the same information.
    const sw::VideoInfo info = probe(ffmpeg, source);
    // Holds both encoded outputs. The folder and its files are removed when tmp goes out of scope
    // at the end of this function.
    auto tmp = sw::TempDir::create("stripkit-smart-bench-");
    if (!tmp) die("cannot make a temporary folder: " + tmp.error().text());

    sw::Options opts = sw::DefaultOptions();
    opts.Format = "mp4";
    opts.FPS = fps;
    opts.Duration = secs;
    auto bg = sw::DetectBackground(ffmpeg, info);
    // With no detected background, an empty string is passed on as the background.
    opts.Background = bg ? *bg : std::string();

    bench::Sample planned;
    // Starts as a failure, so it still reports an error if the measured call never assigns it.
    sw::Result<sw::SmartPlanPtr> plan = sw::fail("not planned");
    // Planning is timed once for the report only. Every round reuses this plan, so the encode
    // rounds exclude planning.
    planned = bench::measure([&] { plan = sw::PlanSmart(ffmpeg, info, size); });
    if (!plan) die("PlanSmart: " + plan.error().text());
    const sw::SmartPlan& p = **plan;
    // The tiled run differs only in Fit, so both encoders share format, rate, duration and
    // background.
    sw::Options tiled = opts;
    tiled.Fit = "center";
    const sw::Layout l = sw::PlanLayout(info, size, tiled);
    // The frame count printed below is secs*rate, e.g. 10 s at 50 fps gives 500 frames.
    const double rate = sw::outFPS(opts, info);

    fmt::print("source   {}: {}x{} at {} fps, {:.1f} s\n", source, info.Width, info.Height, info.FPS, info.Duration);
    fmt::print("output   {}x{} at {} fps for {:.3f} s ({:.0f} frames)\n", size.W, size.H, rate, secs, secs * rate);
    fmt::print("smart    {} (source {}x{}, {}resampled, {}gradient; planned in {:.2f} s)\n", p.Describe(), p.SrcW,
               p.H, p.Resampled ? "" : "not ", p.Gradient ? "" : "no ", planned.wall);
    fmt::print("tiled    center: {} tiles of {} px from x {}, background {}\n", l.Tiles, l.TileW, l.Offset,
               opts.Background);
    fmt::print("rounds   {} (order a b, then b a, ...; medians shown)\n\n", rounds);
    std::fflush(stdout);

    // Each encoder overwrites its own file every round. The files from the last round are kept for
    // the size and duration check after the loop.
    sw::Outputs smartOut, tiledOut;
    smartOut.H264 = sw::joinPath(tmp->path(), "smart.mp4");
    tiledOut.H264 = sw::joinPath(tmp->path(), "center.mp4");
    bench::Series a{"a  EncodeSmart", {}}, b{"b  Encode (center)", {}};
    auto runA = [&] {
        a.samples.push_back(bench::measure([&] {
            // Each run gets a fresh Context. Nothing here cancels it, so it only carries the child
            // processes of that one run.
            sw::Context ctx;
            if (auto r = sw::EncodeSmart(ctx, ffmpeg, info, p, opts, smartOut, nullptr); !r)
                die("EncodeSmart: " + r.error().text());
        }));
    };
    auto runB = [&] {
        b.samples.push_back(bench::measure([&] {
            sw::Context ctx;
            if (auto r = sw::Encode(ctx, ffmpeg, info, size, tiled, tiledOut, nullptr); !r)
                die("Encode: " + r.error().text());
        }));
    };
    // Even rounds run a then b, odd rounds run b then a. With 3 rounds that is ab, ba, ab, so
    // neither encoder always runs first.
    for (int r = 0; r < rounds; ++r) {
        if (r % 2) runB();
        runA();
        if (r % 2 == 0) runB();
        fmt::print("round {}/{}: a {:.2f} s, b {:.2f} s\n", r + 1, rounds, a.lastWall(), b.lastWall());
        std::fflush(stdout);
    }
    fmt::print("\n");
    printSeries({&a, &b});
    fmt::print("\n");
    bench::printRatioHeader();
    bench::printRatio("a/b  smart / tiled", a, b);
    // Reports each last output's size and probed duration. A value of -1 marks a missing file or a
    // failed probe.
    for (auto* o : {&smartOut, &tiledOut}) {
        auto pr = sw::Probe(ffmpeg, o->H264);
        fmt::print("{:<34} {:>10} bytes, {:.3f} s\n", sw::baseName(o->H264), sw::fileSize(o->H264).value_or(-1),
                   pr ? pr->Duration : -1.0);
    }
    fmt::print("\n");
}

void planPart(const std::string& ffmpeg, const std::string& source, int rounds, sw::Size size) {
    const sw::VideoInfo info = probe(ffmpeg, source);
    // The source is scaled to this width at the plan height, and the same width sizes the frame
    // buffers below.
    const int srcW = sw::TileWidth(info, size.H);
    const auto args = planArgs(info, srcW, size.H);
    fmt::print("source   {}: {}x{} at {} fps, {:.1f} s; planned for {}x{} from {}x{}\n", source, info.Width,
               info.Height, info.FPS, info.Duration, size.W, size.H, srcW, size.H);

    // The frames PlanSmart reads: the first 120 of the same output.
    std::vector<std::vector<std::uint8_t>> frames;
    {
        // Only stdout is piped. Stdin and stderr go to null, so ffmpeg cannot block on them.
        auto child = sw::Process::start({ffmpeg, args, sw::Stdio::Null, sw::Stdio::Pipe, sw::Stdio::Null});
        if (!child) die("cannot start ffmpeg: " + child.error().text());
        // Bytes per raw RGB frame. For example, 1422 x 80 gives 1422*80*3 = 341280 bytes.
        const size_t bytes = size_t(srcW) * size_t(size.H) * 3;
        // Stops at 120 frames or at the first short read (end of stream or a failure). A partial
        // last frame is dropped.
        while (frames.size() < 120) {
            std::vector<std::uint8_t> f(bytes);
            if (sw::readFull(child->outFd(), f.data(), bytes) != bytes) break;
            frames.push_back(std::move(f));
        }
        // ffmpeg may still be decoding up to 60 s of output, so it is killed once enough frames
        // are read, then reaped.
        child->kill();
        child->wait();
    }
    if (frames.empty()) die("no frames from " + source);
    fmt::print("frames   {} of {}x{} ({:.0f} MB) kept for planFromFrames\n", frames.size(), srcW, size.H,
               double(frames.size() * frames[0].size()) / 1e6);
    fmt::print("rounds   {} (order a b c, then b a c, ...; medians shown)\n\n", rounds);
    std::fflush(stdout);

    // Set by each a run. A c run writes here only if it fails and nothing has been recorded yet.
    std::string describe;
    bench::Series a{"a  PlanSmart", {}}, b{"b  ffmpeg, PlanSmart's arguments", {}}, c{"c  planFromFrames", {}};
    auto runA = [&] {
        a.samples.push_back(bench::measure([&] {
            auto p = sw::PlanSmart(ffmpeg, info, size);
            describe = p ? (*p)->Describe() : "error: " + p.error().text();
        }));
    };
    auto runB = [&] {
        b.samples.push_back(bench::measure([&] {
            // All three streams are null. This times decoding alone, with the output discarded.
            auto p = sw::Process::start({ffmpeg, args, sw::Stdio::Null, sw::Stdio::Null, sw::Stdio::Null});
            if (!p) die("cannot start ffmpeg: " + p.error().text());
            p->wait();
        }));
    };
    auto runC = [&] {
        c.samples.push_back(bench::measure([&] {
            auto p = sw::planFromFrames(frames, srcW, size.H, size.W);
            if (!p && describe.empty()) describe = "error: " + p.error().text();
        }));
    };
    // a and b alternate order as in encodePart, and c, which needs no child process, always runs
    // last in each round.
    for (int r = 0; r < rounds; ++r) {
        if (r % 2) runB();
        runA();
        if (r % 2 == 0) runB();
        runC();
        fmt::print("round {}/{}: a {:.3f} s, b {:.3f} s, c {:.3f} s\n", r + 1, rounds, a.lastWall(), b.lastWall(),
                   c.lastWall());
        std::fflush(stdout);
    }
    fmt::print("\n");
    printSeries({&a, &b, &c});
    fmt::print("\n");
    bench::printRatioHeader();
    bench::printRatio("a/b  PlanSmart / ffmpeg alone", a, b);
    // Computed directly from the wall and CPU medians, with the ffmpeg column left blank.
    fmt::print("{:<34} {:>8.3f} {:>8} {:>8.3f}\n", "c/b  planFromFrames / ffmpeg", c.wall() / b.wall(), "",
               c.cpu() / b.cpu());
    fmt::print("\nplan     {}\n\n", describe);
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: {} ENCODE_SOURCE PLAN_SOURCE [FFMPEG] [--rounds N] [--only encode|plan] [--seconds S] [--fps F]\n"
        "       [--size WxH] [--plan-size WxH]\n";
    std::vector<std::string> positional;
    std::string only;
    int rounds = 3;
    double secs = 10, fps = 50;
    // Defaults: encode to 13408 x 80 and plan for 7168 x 80, for 10 s at 50 fps over 3 rounds.
    sw::Size size{13408, 80}, planSize{7168, 80};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option with no value after it falls through to the positional list, where the count
        // check below usually rejects it.
        bool more = i + 1 < argc;
        auto sizeArg = [&](sw::Size& s) {
            auto v = sw::parseSize(argv[++i]);
            if (!v) die("bad size " + std::string(argv[i]));
            s = *v;
        };
        // At least one round. A non-numeric value gives 0 from atoi and so becomes 1.
        if (a == "--rounds" && more) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && more) only = argv[++i];
        else if (a == "--seconds" && more) secs = std::atof(argv[++i]);
        else if (a == "--fps" && more) fps = std::atof(argv[++i]);
        else if (a == "--size" && more) sizeArg(size);
        else if (a == "--plan-size" && more) sizeArg(planSize);
        else if (a == "-h" || a == "--help") {
            fmt::print(fmt::runtime(usage), argv[0]);
            return 0;
        } else positional.push_back(a);
    }
    // Exits with status 2 on a usage error: 2–3 positionals are required, and --only accepts only
    // encode or plan.
    if (positional.size() < 2 || positional.size() > 3 || !(only.empty() || only == "encode" || only == "plan")) {
        fmt::print(stderr, fmt::runtime(usage), argv[0]);
        return 2;
    }
    // A third positional names the ffmpeg binary. Otherwise it is searched on PATH.
    std::string ffmpeg = positional.size() == 3 ? positional[2] : sw::lookPath("ffmpeg");
    if (ffmpeg.empty()) die("ffmpeg not found on PATH");
    sw::ignoreSigpipe();
    fmt::print("ffmpeg   {}\n\n", ffmpeg);
    // An empty --only runs both parts, encode first.
    if (only != "plan") {
        fmt::print("-- encode: EncodeSmart against the tiled Encode\n");
        encodePart(ffmpeg, positional[0], rounds, secs, fps, size);
    }
    if (only != "encode") {
        fmt::print("-- plan: PlanSmart against its decoder alone\n");
        planPart(ffmpeg, positional[1], rounds, planSize);
    }
    return 0;
}
