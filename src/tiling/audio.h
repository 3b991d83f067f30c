#pragma once
// The sound of an encode: the source's own (looped) or silence, and with
// timecode the programme mixed to mono on the left and LTC on the right.
#include <string>
#include <vector>

#include "core/error.h"
#include "core/files.h"
#include "media/probe.h"
#include "tiling/options.h"

namespace sw {

struct AudioSetup {
    std::vector<std::string> inputs;  // input 1 (sound or silence), input 2 (LTC) with timecode
    std::string graph;                // audio graph, appended after ";"; empty without timecode
    std::vector<std::string> maps;    // one audio selector per output file
    TempFile temp;                    // the LTC samples; removed with the setup
    void cleanup() { temp.remove(); }
};

// Arguments of input 1.
std::vector<std::string> audioInput(const VideoInfo& src, const Options& opts);
// `outputs` is 1 or 2; `fps` the effective video rate.
Result<AudioSetup> prepareAudio(const VideoInfo& src, int outputs, double fps, const Options& opts);

}  // namespace sw
