/*
 * Runs renders from the command line without the page. runCLI prints a banner, turns the words
 * into a Request with readWords and checks every size against the chosen format. For each input it
 * then probes the file, detects its background and scrolling and, unless --detect was given, calls
 * makeSize once per size. Progress goes to out and failures to err. A failing input or size does
 * not stop the rest; it only turns the exit status to 1.
 */
#include "shell/cli.h"

#include <chrono>

#include <fmt/format.h>

#include "core/text.h"
#include "media/background.h"
#include "media/probe.h"
#include "media/scroll.h"
#include "smart/plan.h"
#include "smart/render.h"
#include "tiling/encode.h"
#include "tiling/layout.h"
#include "tiling/ltc.h"
#include "tiling/options.h"

namespace sw {

namespace {

// The parsed command line: options shared by every input, the sizes to make, and the input paths
// in the order given.
struct Request {
    Options opts = DefaultOptions();
    std::vector<Size> sizes;
    std::vector<std::string> inputs;
    bool detectOnly = false;
};

// Flushed after each write so progress lines appear while a long encode is still running.
void put(std::FILE* f, std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

// Reads the words; gives an exit status when they cannot be used.
std::optional<int> readWords(const std::vector<std::string>& words, Request& rq, std::FILE* err) {
    // The format starts as mp4 whatever DefaultOptions holds, and a later --format word replaces
    // it.
    rq.opts.Format = "mp4";
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // An option that needs a value is matched only when another word follows. Otherwise it
        // falls through to the last branch and is taken as an input path, so a trailing "--fps"
        // becomes an input named --fps.
        bool hasValue = i + 1 < words.size();
        if (w == "--detect") {
            rq.detectOnly = true;
        } else if (w == "--timecode") {
            rq.opts.TC = true;
            rq.opts.Suffix = "_TC";
        } else if (hasValue && w == "--format") {
            rq.opts.Format = words[++i];
        } else if (hasValue && w == "--fps") {
            double v;
            // A number that does not parse is ignored and leaves the earlier value.
            if (parseDouble(words[++i], v)) rq.opts.FPS = v;
        } else if (hasValue && w == "--length") {
            double v;
            if (parseDouble(words[++i], v)) rq.opts.Duration = v;
        } else if (hasValue && w == "--fit") {
            rq.opts.Fit = words[++i];
        } else if (hasValue && w == "--tc-start") {
            rq.opts.TCStart = words[++i];
        } else if (hasValue && w == "--size") {
            // Lowered first, so an upper-case X reaches parseSize as x.
            std::string v = toLower(words[++i]);
            auto s = parseSize(v);
            if (!s) {
                put(err, fmt::format("bad --size {} (use WIDTHxHEIGHT, e.g. 1408x136)\n", goQuote(v)));
                return 2;
            }
            rq.sizes.push_back(*s);
        } else {
            rq.inputs.push_back(w);
        }
    }
    return std::nullopt;
}

// Plans and encodes one size of one input; false when the encode failed.
bool makeSize(const FFmpegPaths& ff, const VideoInfo& info, Size s, Options opts, std::FILE* out, std::FILE* err) {
    // opts is a copy, so the Fit set below for a fallback does not carry over to the next size.
    Outputs files = OutputFiles(info.Path, s, opts);
    std::string mode = ResolveMode(info, s, opts);
    if (opts.TC)
        put(out, fmt::format("  {}x{}: timecode from {} on the right channel\n", s.W, s.H,
                             tmcdTimecode(opts.TCStart, outFPS(opts, info))));
    // The HAP-capable ffmpeg is used only when the outputs include a HAP file.
    const std::string& exe = files.HAP.empty() ? ff.ffmpeg : ff.hap;
    Context ctx;  // the command line runs without cancellation
    Status made;
    // When smart extend cannot be planned, mode drops to center and the tiled branch below runs
    // for the same size.
    if (mode == "smart") {
        auto plan = PlanSmart(ff.ffmpeg, info, s);
        if (!plan) {
            put(out, fmt::format("  {}x{}: smart extend not possible ({}), using whole tiles\n", s.W, s.H,
                                 plan.error().msg));
            mode = "center";
        } else {
            put(out, fmt::format("  {}x{}: {} -> {}\n", s.W, s.H, (*plan)->Describe(), goList(files.List())));
            made = EncodeSmart(ctx, exe, info, **plan, opts, files, nullptr);
        }
    }
    if (mode != "smart") {
        opts.Fit = mode;
        Layout l = PlanLayout(info, s, opts);
        put(out, fmt::format("  {}x{}: {} tiles of {}px, gaps {}/{} -> {}\n", s.W, s.H, l.Tiles, l.TileW, l.Offset,
                             l.GapEnd, goList(files.List())));
        made = Encode(ctx, exe, info, s, opts, files, nullptr);
    }
    if (!made) {
        put(err, "   " + made.error().msg + "\n");
        return false;
    }
    return true;
}

}  // namespace

int runCLI(const FFmpegPaths& ff, const std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    put(out, bannerLine() + "\n");

    Request rq;
    if (auto status = readWords(words, rq, err)) return *status;
    // With no --size given, two sizes are made: 13408x80 and 7168x80.
    if (rq.sizes.empty()) rq.sizes = {{13408, 80}, {7168, 80}};
    for (const Size& s : rq.sizes) {
        // Every size is checked before any input is probed, so one bad size ends the run with
        // status 2 and nothing is made.
        if (auto ok = validSize(s, rq.opts.Format); !ok) {
            put(err, ok.error().msg + "\n");
            return 2;
        }
    }

    bool failed = false;
    for (const std::string& input : rq.inputs) {
        auto info = Probe(ff.ffmpeg, input);
        if (!info) {
            put(err, fmt::format("{}: {}\n", input, info.error().msg));
            failed = true;
            continue;
        }
        Options opts = rq.opts;  // each input starts again from the command line
        auto bg = DetectBackground(ff.ffmpeg, *info);
        // A failed background detection leaves the background empty rather than ending the input.
        opts.Background = bg ? *bg : std::string();
        put(out, fmt::format("{}: {}x{} {:.3g}fps {:.2f}s, background {}\n", info->Name, info->Width, info->Height,
                             info->FPS, info->Duration, opts.Background));

        // Only the scroll detection is timed; the time appears in the content line.
        auto started = std::chrono::steady_clock::now();
        auto scroll = DetectScroll(ff.ffmpeg, *info);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (scroll)
            put(out, fmt::format("  content: {} (steady share {:.2f}, {:.1f}s)\n", scroll->Describe(), scroll->Share,
                                 took));
        // With --detect the input stops after the analysis lines; nothing is encoded.
        if (rq.detectOnly) continue;

        for (const Size& s : rq.sizes) {
            if (!makeSize(ff, *info, s, opts, out, err)) failed = true;
        }
    }
    return failed ? 1 : 0;
}

}  // namespace sw
