// The tiled encode against what ffmpeg needs anyway.
//
// Times, interleaved round by round:
//   a  the whole command line: stripwright --render --fit center ... (probe,
//      background and scroll detection, the encode);
//   e  sw::Encode alone, with the options the command line would use;
//   b  the floor: the same codec, audio and container arguments encoding the
//      ribbon's finished pixels, read as raw yuv420p frames from a file made
//      beforehand by our own filter graph;
//   c  the graph one would write by hand (split into n tiles, one hstack of
//      n inputs, pad), with the same codec, audio and container arguments.
// Every measurement runs in a child process of its own, so its CPU time and
// peak memory come from wait4 and cover exactly that process tree.
//
// Usage: encode_bench SOURCE [FFMPEG] [--stripwright PATH] [--rounds N]
//                     [--seconds S] [--size WxH] [--fps F] [--try LIST]
//                     [--keep DIR]
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/context.h"
#include "core/files.h"
#include "core/process.h"
#include "media/background.h"
#include "media/probe.h"
#include "measure.h"
#include "tiling/audio.h"
#include "tiling/encode.h"
#include "tiling/filter_graph.h"
#include "tiling/layout.h"
#include "tiling/options.h"

namespace fs = std::filesystem;

namespace {

const char* kHQ = "accurate_rnd+full_chroma_int+full_chroma_inp";

// The work folder, removed on every way out (it holds the raw frames).
std::string gWork, gLog;

[[noreturn]] void die(const std::string& what) {
    fmt::print(stderr, "encode_bench: {}\n", what);
    if (auto text = gLog.empty() ? sw::Result<std::string>() : sw::readFile(gLog); text && !text->empty())
        fmt::print(stderr, "last error output:\n{}\n", text->substr(text->size() > 3000 ? text->size() - 3000 : 0));
    if (!gWork.empty()) {
        std::error_code ec;
        fs::remove_all(gWork, ec);
    }
    std::exit(1);
}

std::string join(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) {
        if (!s.empty()) s += ' ';
        bool quote = a.find_first_of(" ;[]|'\"") != std::string::npos;
        s += quote ? "'" + a + "'" : a;
    }
    return s;
}

// The hand-written graph: scale to one tile, convert the rate, split into n
// copies, stack them in one go and pad to the width.
std::string handGraph(const sw::VideoInfo& info, sw::Size size, const sw::Options& opts) {
    const sw::Layout l = sw::PlanLayout(info, size, opts);
    std::string g = fmt::format(
        "[0:v]scale={}:{}:flags=lanczos+{}:out_color_matrix=bt601:out_range=tv,setsar=1", l.TileW, size.H, kHQ);
    if (opts.FPS > 0) g += ",fps=" + sw::fmtFPS(opts.FPS);
    std::string labels;
    for (int i = 0; i < l.Tiles; ++i) labels += fmt::format("[t{}]", i);
    g += fmt::format(",split={}{};{}hstack=inputs={}", l.Tiles, labels, labels, l.Tiles);
    const int E = l.TileW * l.Tiles;
    if (E < size.W) g += fmt::format(",pad={}:{}:{}:0:color=0x{}", size.W, size.H, l.Offset, sw::bgHex(opts.Background));
    return g + "[pre]";
}

// Variants for finding out where the time goes. The "e:" ones change one
// thing in the arguments of sw::EncodeArgs; the "g:" ones run only a
// filter graph (the source decoded, looped and filtered, the frames thrown
// away), without the encoder and the sound.
struct Variant {
    std::string name, what;
};
const std::vector<Variant> kVariants = {
    {"fps-last", "e: our graph with the frame-rate conversion moved after the pad"},
    {"fct1", "e: our arguments with -filter_complex_threads 1"},
    {"x264t2", "e: our arguments with -threads 2 for libx264"},
    {"graph", "g: our graph alone"},
    {"graph-fps-last", "g: our graph with the frame-rate conversion after the pad"},
    {"graph-hand", "g: the hand-written graph alone"},
    {"decode", "g: decoding the looped source alone"},
};

std::string fpsLast(std::string g, const sw::Options& opts) {
    const std::string fps = ",fps=" + sw::fmtFPS(opts.FPS);
    auto at = g.find(fps);
    if (at == std::string::npos) die("no frame-rate conversion in the graph");
    g.erase(at, fps.size());
    g.insert(g.find("[pre]"), fps);
    return g;
}

std::vector<std::string> variantArgs(const std::string& name, std::vector<std::string> args, const sw::Options& opts,
                                     const std::string& source, const std::string& ours, const std::string& hand) {
    auto graph = std::find(args.begin(), args.end(), "-filter_complex");
    if (graph == args.end()) die("no -filter_complex in the encoder's arguments");
    if (name == "fps-last") {
        *(graph + 1) = fpsLast(*(graph + 1), opts);
    } else if (name == "fct1") {
        args.insert(graph, {"-filter_complex_threads", "1"});
    } else if (name == "x264t2") {
        auto codec = std::find(args.begin(), args.end(), "libx264");
        args.insert(codec + 1, {"-threads", "2"});
    } else {
        const std::string t = fmt::format("{:.3f}", opts.Duration);
        std::vector<std::string> g = {"-hide_banner", "-nostdin", "-y", "-nostats", "-stream_loop", "-1", "-i", source};
        if (name == "decode") {
            g.insert(g.end(), {"-map", "0:v", "-t", t, "-f", "null", "-"});
            return g;
        }
        std::string text = name == "graph-hand" ? hand : name == "graph-fps-last" ? fpsLast(ours, opts) : ours;
        g.insert(g.end(), {"-filter_complex", text + ";[pre]format=yuv420p[v]", "-map", "[v]", "-t", t, "-f",
                           "rawvideo", "/dev/null"});
        return g;
    }
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: {} SOURCE [FFMPEG] [--stripwright PATH] [--rounds N] [--seconds S] [--size WxH] [--fps F]\n"
        "       [--try fps-last,fct1,x264t2,graph,graph-fps-last,graph-hand,decode] [--keep DIR]\n";
    std::string source, ffmpeg, stripwright = "build/stripwright", tries, keep;
    int rounds = 3;
    double secs = 10, fps = 50;
    sw::Size size{13408, 80};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--rounds" && more) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds" && more) secs = std::atof(argv[++i]);
        else if (a == "--fps" && more) fps = std::atof(argv[++i]);
        else if (a == "--stripwright" && more) stripwright = argv[++i];
        else if (a == "--try" && more) tries = argv[++i];
        else if (a == "--keep" && more) keep = argv[++i];
        else if (a == "--size" && more) {
            auto s = sw::parseSize(argv[++i]);
            if (!s) die("bad --size");
            size = *s;
        } else if (a == "-h" || a == "--help") {
            fmt::print(fmt::runtime(usage), argv[0]);
            return 0;
        } else if (source.empty()) source = a;
        else ffmpeg = a;
    }
    if (source.empty() || secs <= 0 || fps <= 0) {
        fmt::print(stderr, fmt::runtime(usage), argv[0]);
        return 2;
    }
    std::vector<std::string> variants;
    for (size_t p = 0; !tries.empty() && p != std::string::npos;) {
        size_t q = tries.find(',', p);
        std::string v = tries.substr(p, q == std::string::npos ? q : q - p);
        if (std::none_of(kVariants.begin(), kVariants.end(), [&](const Variant& k) { return k.name == v; }))
            die("unknown --try variant " + v);
        variants.push_back(v);
        p = q == std::string::npos ? q : q + 1;
    }
    if (ffmpeg.empty()) ffmpeg = sw::lookPath("ffmpeg");
    if (ffmpeg.empty()) die("ffmpeg not found on PATH");
    if (!fs::exists(stripwright)) die("no " + stripwright + " (build it, or pass --stripwright)");
    stripwright = fs::absolute(stripwright).string();
    sw::ignoreSigpipe();

    // A folder of our own: the source is linked into it so the command line
    // writes its output there, next to the other outputs and the raw frames.
    auto tmp = sw::TempDir::create("stripkit-encode-bench-");
    if (!tmp) die("cannot make a temporary folder: " + tmp.error().text());
    const std::string work = tmp->path();
    gWork = work;
    const std::string link = sw::joinPath(work, "source" + fs::path(source).extension().string());
    fs::create_symlink(fs::absolute(source), link);
    const std::string log = sw::joinPath(work, "stderr.log");
    gLog = log;

    auto probed = sw::Probe(ffmpeg, link);
    if (!probed) die("cannot probe " + source + ": " + probed.error().text());
    const sw::VideoInfo info = *probed;

    // The options the command line ends up with for this input.
    sw::Options opts = sw::DefaultOptions();
    opts.Format = "mp4";
    opts.FPS = fps;
    opts.Duration = secs;
    opts.Fit = "center";
    auto bg = sw::DetectBackground(ffmpeg, info);
    opts.Background = bg ? *bg : std::string();
    const sw::Layout layout = sw::PlanLayout(info, size, opts);
    const double rate = sw::outFPS(opts, info);
    const long long frames = std::llround(secs * rate);
    const size_t frameBytes = size_t(size.W) * size_t(size.H) * 3 / 2;

    fmt::print("source   {}: {}x{} at {} fps, {:.1f} s, {}\n", source, info.Width, info.Height, info.FPS,
               info.Duration, info.HasAudio ? "with sound" : "silent");
    fmt::print("output   {}x{} at {} fps for {:.3f} s ({} frames): {} tiles of {} px from x {}, background {}\n",
               size.W, size.H, rate, secs, frames, layout.Tiles, layout.TileW, layout.Offset, opts.Background);
    fmt::print("ffmpeg   {}\n", ffmpeg);
    fmt::print("work     {} ({} rounds, order rotated each round, medians shown)\n\n", work, rounds);

    // Command-line run.
    const std::string outA = sw::joinPath(work, fmt::format("source_{}x{}.mp4", size.W, size.H));
    const std::vector<std::string> argsA = {"--render", "--fit", "center", "--size",
                                            fmt::format("{}x{}", size.W, size.H), "--fps", sw::fmtFPS(fps),
                                            "--length", fmt::format("{:.3f}", secs), link};
    const std::vector<std::string> envA = {"STRIPKIT_FFMPEG=" + ffmpeg};

    // sw::Encode alone, and its arguments for the variants.
    sw::Outputs outE;
    outE.H264 = sw::joinPath(work, "encode.mp4");
    auto audio = sw::prepareAudio(info, 1, rate, opts);
    if (!audio) die("audio setup: " + audio.error().text());
    const auto argsE = sw::EncodeArgs(info, size, outE.H264, "", *audio, opts);

    // The same codec, audio and container arguments for any video stream.
    auto tail = [&](const std::string& video, const std::string& path) {
        return sw::outputArgs("h264", path, video, audio->maps.at(0), info, rate, "", opts);
    };
    const std::vector<std::string> head = {"-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats"};

    // The floor reads the ribbon's pixels from disk, made once by our graph.
    const std::string raw = sw::joinPath(work, "ribbon.yuv");
    {
        std::vector<std::string> prep = {"-hide_banner", "-nostdin", "-v", "error", "-y", "-stream_loop", "-1",
                                         "-i", link, "-filter_complex",
                                         sw::FilterGraph(info, size, opts) + ";[pre]format=yuv420p[v]", "-map",
                                         "[v]", "-t", fmt::format("{:.3f}", secs), "-f", "rawvideo", raw};
        fmt::print("making the raw ribbon frames once...\n");
        std::fflush(stdout);
        auto r = bench::runProgram(ffmpeg, prep, log);
        auto bytes = sw::fileSize(raw).value_or(0);
        if (r.status != 0 || bytes != std::int64_t(frames) * std::int64_t(frameBytes))
            die(fmt::format("raw frames: status {}, {} bytes, expected {} ", r.status, bytes,
                            frames * (long long)frameBytes));
        fmt::print("raw      {} frames, {:.0f} MB, made in {:.1f} s\n\n", frames, double(bytes) / 1e6, r.sample.wall);
    }
    std::vector<std::string> argsB = head;
    argsB.insert(argsB.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", fmt::format("{}x{}", size.W, size.H),
                               "-r", sw::fmtFPS(rate), "-i", raw});
    argsB.insert(argsB.end(), audio->inputs.begin(), audio->inputs.end());
    const std::string outB = sw::joinPath(work, "floor.mp4");
    for (auto& a : tail("0:v", outB)) argsB.push_back(a);

    std::vector<std::string> argsC = head;
    argsC.insert(argsC.end(), {"-stream_loop", "-1", "-i", link});
    argsC.insert(argsC.end(), audio->inputs.begin(), audio->inputs.end());
    argsC.insert(argsC.end(), {"-filter_complex", handGraph(info, size, opts) + ";[pre]format=yuv420p[v]"});
    const std::string outC = sw::joinPath(work, "hand.mp4");
    for (auto& a : tail("[v]", outC)) argsC.push_back(a);

    fmt::print("a  {} {}\n", stripwright, join(argsA));
    fmt::print("e  {} {}\n", ffmpeg, join(argsE));
    fmt::print("b  {} {}\n", ffmpeg, join(argsB));
    fmt::print("c  {} {}\n", ffmpeg, join(argsC));

    struct Run {
        bench::Series series;
        std::function<bench::ChildResult()> go;
        std::string output;
    };
    std::vector<Run> runs;
    runs.push_back({{"a  command line", {}}, [&] { return bench::runProgram(stripwright, argsA, log, envA); }, outA});
    runs.push_back({{"e  sw::Encode alone", {}},
                    [&] {
                        return bench::runInChild([&] {
                            sw::Context ctx;
                            return sw::Encode(ctx, ffmpeg, info, size, opts, outE, nullptr) ? 0 : 1;
                        });
                    },
                    outE.H264});
    runs.push_back({{"b  floor: raw frames from disk", {}}, [&] { return bench::runProgram(ffmpeg, argsB, log); }, outB});
    runs.push_back({{"c  hand-written graph", {}}, [&] { return bench::runProgram(ffmpeg, argsC, log); }, outC});
    for (const auto& v : variants) {
        const bool graphOnly = std::find_if(kVariants.begin(), kVariants.end(), [&](const Variant& k) {
                                   return k.name == v;
                               })->what.starts_with("g:");
        const std::string out = graphOnly ? std::string() : sw::joinPath(work, v + ".mp4");
        auto args = sw::EncodeArgs(info, size, out, "", *audio, opts);
        args = variantArgs(v, args, opts, link, sw::FilterGraph(info, size, opts), handGraph(info, size, opts));
        fmt::print("{}  {} {}\n", v, ffmpeg, join(args));
        runs.push_back({{(graphOnly ? "g:" : "e:") + v, {}}, [&, args] { return bench::runProgram(ffmpeg, args, log); },
                        out});
    }
    fmt::print("\n");

    for (int r = 0; r < rounds; ++r) {
        std::string line = fmt::format("round {}/{}:", r + 1, rounds);
        // Rotate the order so that no measurement always runs first or
        // straight after the same other one.
        for (size_t k = 0; k < runs.size(); ++k) {
            Run& run = runs[(k + size_t(r)) % runs.size()];
            auto res = run.go();
            if (res.status != 0) die(fmt::format("{} failed with status {}", run.series.name, res.status));
            run.series.samples.push_back(res.sample);
        }
        for (auto& run : runs)
            line += fmt::format(" {} {:.2f} s", run.series.name.substr(0, run.series.name.find(' ')),
                                run.series.lastWall());
        fmt::print("{}\n", line);
        std::fflush(stdout);
    }

    fmt::print("\n{:<34} {:>9} {:>9} {:>10} {:>10}\n", "measurement", "wall s", "cpu s", "peak MB", "max MB");
    for (auto& run : runs)
        fmt::print("{:<34} {:>9.2f} {:>9.2f} {:>10.0f} {:>10.0f}\n", run.series.name, run.series.wall(),
                   run.series.cpu(), run.series.peakMB(), run.series.maxPeakMB());
    fmt::print("\n");
    bench::printRatioHeader();
    const auto &a = runs[0].series, &e = runs[1].series, &b = runs[2].series, &c = runs[3].series;
    bench::printRatio("a/b  command line / floor", a, b);
    bench::printRatio("a/c  command line / hand graph", a, c);
    bench::printRatio("e/b  sw::Encode / floor", e, b);
    bench::printRatio("e/c  sw::Encode / hand graph", e, c);
    bench::printRatio("c/b  hand graph / floor", c, b);
    const bench::Series* graph = nullptr;
    for (size_t k = 4; k < runs.size(); ++k)
        if (runs[k].series.name == "g:graph") graph = &runs[k].series;
    for (size_t k = 4; k < runs.size(); ++k) {
        const auto& x = runs[k].series;
        if (x.name.starts_with("e:")) bench::printRatio(x.name + " / e", x, e);
        else if (graph && &x != graph) bench::printRatio(x.name + " / g:graph", x, *graph);
    }

    // Every output should be as long as asked for and about the same size
    // (same codec settings, same pixels, same sound; libx264 with threads
    // does not give byte-identical streams from run to run).
    fmt::print("\n{:<34} {:>10} {:>9}\n", "output", "bytes", "length s");
    for (auto& run : runs) {
        if (run.output.empty()) continue;
        auto p = sw::Probe(ffmpeg, run.output);
        fmt::print("{:<34} {:>10} {:>9.3f}\n", run.series.name, sw::fileSize(run.output).value_or(-1),
                   p ? p->Duration : -1.0);
    }
    if (!keep.empty()) {
        fs::create_directories(keep);
        for (auto& run : runs)
            if (!run.output.empty())
                fs::copy_file(run.output, fs::path(keep) / fs::path(run.output).filename(),
                              fs::copy_options::overwrite_existing);
    }
    return 0;
}
