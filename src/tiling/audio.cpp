/*
 * Builds the audio side of an encode. Input 1 is the programme sound: the source itself, looped
 * when a duration is set, or generated stereo silence. With timecode, an LTC sample file becomes
 * input 2, and a graph puts the programme in mono on the left and LTC on the right. prepareAudio
 * returns one audio selector per output, which EncodeArgs consumes in output order.
 */
#include "tiling/audio.h"

#include <fmt/format.h>

#include "tiling/ltc.h"

namespace sw {

std::vector<std::string> audioInput(const VideoInfo& src, const Options& opts) {
    // Without source audio, a lavfi silent stereo input stands in as input 1, so every output
    // still gets an audio stream to map.
    if (!src.HasAudio) return {"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo"};
    std::vector<std::string> in;
    // This matches the video input, which EncodeArgs also loops when Duration is set, so both are
    // cut by the same -t.
    if (opts.Duration > 0) in = {"-stream_loop", "-1"};
    in.insert(in.end(), {"-i", src.Path});
    return in;
}

Result<AudioSetup> prepareAudio(const VideoInfo& src, int outputs, double fps, const Options& opts) {
    AudioSetup a;
    a.inputs = audioInput(src, opts);
    if (!opts.TC) {
        // Without timecode there is no graph, and every output maps input 1's first audio stream
        // directly.
        a.maps.assign(size_t(outputs), "1:a:0");
        return a;
    }
    auto tmp = TempFile::create("stripkit-ltc-*.pcm");
    if (!tmp) return std::unexpected(tmp.error());
    a.temp = std::move(*tmp);
    // The LTC track covers one second beyond the output length.
    if (auto w = WriteLTC(a.temp.path(), opts.TCStart, fps, OutDuration(opts, src) + 1); !w)
        return std::unexpected(w.error());  // the setup's file goes with it
    a.inputs.insert(a.inputs.end(), {"-f", "s16le", "-ar", "48000", "-ac", "1", "-i", a.temp.path()});
    // A mono source passes unchanged. Stereo, including the silent input, becomes the mean of its
    // two channels.
    std::string mix = src.HasAudio && src.Mono
                          ? "aformat=sample_fmts=fltp:channel_layouts=mono"
                          : "aformat=sample_fmts=fltp:channel_layouts=stereo,pan=mono|c0=0.5*c0+0.5*c1";
    a.graph = "[1:a:0]aresample=48000," + mix + "[progL];" +
              "[2:a:0]aresample=48000,aformat=sample_fmts=fltp:channel_layouts=mono[ltcR];" +
              "[progL][ltcR]amerge=inputs=2";
    if (outputs == 1) {
        a.graph += "[aud0]";
        a.maps = {"[aud0]"};
    } else {
        // A graph label can feed only one output, so two outputs get separate copies labelled aud0
        // and aud1.
        a.graph += fmt::format(",asplit={}", outputs);
        for (int i = 0; i < outputs; ++i) {
            a.graph += fmt::format("[aud{}]", i);
            a.maps.push_back(fmt::format("[aud{}]", i));
        }
    }
    return a;
}

}  // namespace sw
