/*
 * Checks, without running ffmpeg, the argument lists the encoder builds from a source, a strip
 * size and options. It covers the full command for a job with both outputs, and how a job at the
 * source's own length drops looping and time limits. It also covers the audio codec with timecode,
 * the HAP-only graph, the codec numbers taken from bitrate and frame rate, audio input for silent
 * sources, and output naming. Expected lists are joined from shared fragments with cat, so a
 * change to one codec setting shows in every test that uses that fragment.
 */
#include <gtest/gtest.h>

#include "tiling/encode.h"
#include "tiling/filter_graph.h"

using namespace sw;

namespace {

using Args = std::vector<std::string>;

// A 12 s, 25 fps, 1920 x 1080 source with sound, used by every test here.
VideoInfo stereoClip() {
    return VideoInfo{.Path = "/v/clip.mov", .Name = "clip.mov", .Width = 1920, .Height = 1080, .FPS = 25,
                     .Duration = 12, .HasAudio = true};
}

// Fit is pinned to "center", so graphs built with FilterGraph inside the expectations always use
// the centred layout, whatever the defaults hold.
Options jobOptions(const char* format) {
    Options o = DefaultOptions();
    o.Format = format;
    o.Fit = "center";
    return o;
}

// Appends the fragments in the order given.
Args cat(std::initializer_list<Args> parts) {
    Args out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The H.264 settings expected at 50 fps when the bitrate is left at 0. Maxrate equals the bitrate,
// bufsize is twice it, and -g is the rounded frame rate.
const Args x264_10 = {"-c:v", "libx264", "-profile:v", "main", "-preset", "slow", "-b:v", "10000k", "-maxrate",
                      "10000k", "-bufsize", "20000k", "-g", "50", "-bf", "2", "-color_primaries", "smpte170m",
                      "-color_trc", "smpte170m", "-colorspace", "smpte170m", "-color_range", "tv"};
// AAC at 48 kHz stereo. Every output that isn't a timecoded .mov gets this.
const Args aac = {"-c:a", "aac", "-b:a", "320k", "-ar", "48000", "-ac", "2"};
const Args hapCodec = {"-c:v", "hap", "-format", "hap", "-chunks", "4", "-compressor", "snappy"};
// Turns the shared [pre] picture into RGBA for HAP, reading it as BT.601 limited range.
const std::string toRGBA =
    "scale=in_color_matrix=bt601:in_range=tv:flags=bicubic+accurate_rnd+full_chroma_int+full_chroma_inp,format=rgba";

}  // namespace

// With "both", one ffmpeg run reads the source twice: video goes through the graph from input 0,
// and audio is mapped from input 1. The graph's [pre] is split into a yuv420p branch for the MP4
// and an RGBA branch for HAP. Each output then carries its own maps, codecs, -t limit and
// faststart flag, and only the MP4 gets -brand mp42. The default options give a 30 s limit here.
TEST(EncodeArgs, BothFormatsFromOneRun) {
    VideoInfo src = stereoClip();
    Options o = jobOptions("both");
    Outputs out = OutputFiles(src.Path, {1408, 136}, o);
    EXPECT_EQ(out.List(), (Args{"/v/clip_1408x136.mp4", "/v/clip_1408x136_HAP.mov"}));
    auto audio = prepareAudio(src, 2, 50, o);
    ASSERT_TRUE(audio);
    Args want = cat({{"-hide_banner", "-nostdin", "-y", "-progress", "pipe:1", "-nostats", "-stream_loop", "-1", "-i",
                      "/v/clip.mov", "-stream_loop", "-1", "-i", "/v/clip.mov", "-filter_complex",
                      FilterGraph(src, {1408, 136}, o) + ";[pre]split=2[pm][ph];[pm]format=yuv420p[v];[ph]" + toRGBA +
                          "[h]",
                      "-map", "[v]", "-map", "1:a:0"},
                     x264_10, aac,
                     {"-t", "30.000", "-movflags", "+faststart", "-brand", "mp42", "/v/clip_1408x136.mp4", "-map",
                      "[h]", "-map", "1:a:0"},
                     hapCodec, aac, {"-t", "30.000", "-movflags", "+faststart", "/v/clip_1408x136_HAP.mov"}});
    EXPECT_EQ(EncodeArgs(src, {1408, 136}, out.H264, out.HAP, *audio, o), want);
}

TEST(EncodeArgs, SourceLengthMeansNoLoopAndShortest) {
    VideoInfo src = stereoClip();
    Options o = jobOptions("mp4");
    o.Duration = 0;
    auto audio = prepareAudio(src, 1, 50, o);
    Args a = EncodeArgs(src, {1408, 136}, "/v/clip_1408x136.mp4", "", *audio, o);
    EXPECT_EQ(std::count(a.begin(), a.end(), "-stream_loop"), 0);
    EXPECT_EQ(std::count(a.begin(), a.end(), "-shortest"), 1);
    EXPECT_EQ(std::count(a.begin(), a.end(), "-t"), 0);
    EXPECT_EQ(a.at(a.size() - 1 - 5), "-shortest");
}

// With timecode on, a .mov gets 24-bit PCM and no brand, while an .mp4 keeps AAC and -brand mp42.
// The start 10:00:00:12 is written as 10:00:00:24 because the output runs at 50 fps against a 25
// fps count.
TEST(EncodeArgs, TimecodeChoosesPcmForMovOnly) {
    VideoInfo src = stereoClip();
    for (const char* format : {"mov", "mp4"}) {
        SCOPED_TRACE(format);
        Options o = jobOptions(format);
        o.TC = true;
        o.Suffix = "_TC";
        o.TCStart = "10:00:00:12";
        Outputs out = OutputFiles(src.Path, {1408, 136}, o);
        bool mov = std::string(format) == "mov";
        EXPECT_EQ(out.H264, mov ? "/v/clip_1408x136_TC.mov" : "/v/clip_1408x136_TC.mp4");
        Args a = outputArgs("h264", out.H264, "[v]", "[aud0]", src, 50, "", o);
        Args tail = cat({mov ? Args{"-c:a", "pcm_s24le", "-ar", "48000", "-ac", "2"} : aac,
                         {"-timecode", "10:00:00:24", "-t", "30.000", "-movflags", "+faststart"},
                         mov ? Args{} : Args{"-brand", "mp42"}, {out.H264}});
        // Only the tail is compared: everything from the audio codec to the file name.
        EXPECT_EQ(Args(a.end() - std::ptrdiff_t(tail.size()), a.end()), tail);
        EXPECT_EQ(Args(a.begin(), a.begin() + 4), (Args{"-map", "[v]", "-map", "[aud0]"}));
    }
}

// A HAP-only job has no H.264 path. Its graph ends with the RGBA conversion straight from [pre],
// with no split and no [v] label, and the maps come right after the graph.
TEST(EncodeArgs, HapOnlyTakesTheFirstAudioMap) {
    VideoInfo src = stereoClip();
    Options o = jobOptions("hap");
    Outputs out = OutputFiles(src.Path, {1408, 136}, o);
    EXPECT_EQ(out.H264, "");
    EXPECT_EQ(out.HAP, "/v/clip_1408x136_HAP.mov");
    auto audio = prepareAudio(src, 1, 50, o);
    Args a = EncodeArgs(src, {1408, 136}, "", out.HAP, *audio, o);
    auto graph = std::find(a.begin(), a.end(), "-filter_complex") + 1;
    EXPECT_TRUE(graph->ends_with(";[pre]" + toRGBA + "[h]"));
    EXPECT_EQ(graph->find("[v]"), std::string::npos);
    EXPECT_EQ(Args(graph + 1, graph + 5), (Args{"-map", "[h]", "-map", "1:a:0"}));
}

TEST(EncodeArgs, CodecSettings) {
    Options o = DefaultOptions();
    o.BitrateMbps = 0;
    EXPECT_EQ(videoCodecArgs(50, o), x264_10);
    // 7.5 Mbps becomes 7500k for -b:v (index 7) and -maxrate (9), and 15000k for -bufsize (11).
    // The -g value at index 13 is the frame rate rounded: 25 stays 25, 29.97 gives 30, and 0 gives
    // 50.
    o.BitrateMbps = 7.5;
    Args a = videoCodecArgs(25, o);
    EXPECT_EQ(a.size(), 24u);
    EXPECT_EQ(a[7], "7500k");
    EXPECT_EQ(a[9], "7500k");
    EXPECT_EQ(a[11], "15000k");
    EXPECT_EQ(a[13], "25");
    EXPECT_EQ(videoCodecArgs(29.97, o)[13], "30");
    EXPECT_EQ(videoCodecArgs(0, o)[13], "50");
    // FPS 0 takes the source's rate, or 30 when it has none.
    Options keep = jobOptions("mp4");
    keep.FPS = 0;
    VideoInfo src = stereoClip();
    EXPECT_EQ(outFPS(keep, src), 25);
    src.FPS = 0;
    EXPECT_EQ(outFPS(keep, src), 30);
    // true gives pcm_s24le even with an upper-case extension, and false gives AAC even for a .mov
    // path.
    EXPECT_EQ(audioCodecArgs(true, "/v/X.MOV")[1], "pcm_s24le");
    EXPECT_EQ(audioCodecArgs(false, "/v/x.mov")[1], "aac");
}

TEST(EncodeArgs, SilentSourceGetsGeneratedSilence) {
    VideoInfo src = stereoClip();
    src.HasAudio = false;
    Options o = jobOptions("mp4");
    // A source without sound gets a 48 kHz stereo anullsrc generator. A source with sound is
    // looped forever, unless Duration is 0.
    EXPECT_EQ(audioInput(src, o), (Args{"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"}));
    src.HasAudio = true;
    EXPECT_EQ(audioInput(src, o), (Args{"-stream_loop", "-1", "-i", "/v/clip.mov"}));
    o.Duration = 0;
    EXPECT_EQ(audioInput(src, o), (Args{"-i", "/v/clip.mov"}));
}

// Names are made from the source path without its last extension, which keeps dots in folder names
// and earlier dots, then _WxH, the suffix, and .mp4 or .mov by format. HAP adds _HAP.mov, and an
// unknown format falls back to .mp4.
TEST(OutputFiles, Names) {
    struct Case {
        const char* src;
        const char* format;
        const char* suffix;
        const char* h264;
        const char* hap;
    } cases[] = {
        {"/v/clip.mov", "mp4", "", "/v/clip_1408x136.mp4", ""},
        {"/v/clip.mov", "mov", "_TC", "/v/clip_1408x136_TC.mov", ""},
        {"/v/clip.final.mov", "mp4", "", "/v/clip.final_1408x136.mp4", ""},
        {"/v/clip", "both", "", "/v/clip_1408x136.mp4", "/v/clip_1408x136_HAP.mov"},
        {"/v.d/clip", "hap", "", "", "/v.d/clip_1408x136_HAP.mov"},
        {"clip.mov", "other", "", "clip_1408x136.mp4", ""},
    };
    for (auto& c : cases) {
        Options o = jobOptions(c.format);
        o.Suffix = c.suffix;
        Outputs out = OutputFiles(c.src, {1408, 136}, o);
        EXPECT_EQ(out.H264, c.h264) << c.src;
        EXPECT_EQ(out.HAP, c.hap) << c.src;
    }
}
