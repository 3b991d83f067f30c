/*
 * Turns the text ffmpeg prints when it opens an input into a VideoInfo. Probe runs ffmpeg with
 * only an input and passes the captured text to parseProbeText. That function reads size,
 * rotation, frame rate, length and audio using patterns compiled once in a shared static. Only the
 * size must be found; every other field keeps its zero or false default when its pattern misses.
 */
#include "media/probe.h"

#include <re2/re2.h>

#include <cstdlib>

#include "core/process.h"
#include "core/text.h"

namespace sw {

namespace {

// Compiled once. "." never crosses a line (RE2's default without (?s)).
struct Patterns {
    RE2 size{R"(Stream #.*Video: .*?, (\d{2,5})x(\d{2,5})[ ,\[])"};
    RE2 rotation{R"((?:rotate\s*:\s*|rotation of )(-?\d+))"};
    RE2 fps{R"(, (\d+(?:\.\d+)?) fps)"};
    RE2 tbr{R"(, (\d+(?:\.\d+)?) tbr)"};
    RE2 duration{R"(Duration: (\d+):(\d+):(\d+(?:\.\d+)?))"};
    RE2 audio{R"(Stream #.*Audio: )"};
    RE2 mono{R"(Stream #.*Audio: .*, (mono|1 channels)[,( ])"};
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

}  // namespace

Json toJson(const VideoInfo& v) {
    Json j = Json::object();
    j["path"] = v.Path;
    j["name"] = v.Name;
    j["width"] = v.Width;
    j["height"] = v.Height;
    j["fps"] = jnum(v.FPS);
    j["duration"] = jnum(v.Duration);
    j["hasAudio"] = v.HasAudio;
    if (v.Mono) j["mono"] = true;
    return j;
}

Result<VideoInfo> parseProbeText(std::string_view text, const std::string& path) {
    const Patterns& p = patterns();
    VideoInfo v;
    v.Path = path;
    v.Name = baseName(path);

    re2::StringPiece in(text.data(), text.size());
    std::string w, h;
    // Without a size line the input is rejected, and the text is searched only to tell a missing
    // file from an unreadable one.
    if (!RE2::PartialMatch(in, p.size, &w, &h)) {
        if (text.find("No such file") != std::string_view::npos) return fail("file not found");
        return fail("this file doesn't look like a video ffmpeg can read");
    }
    v.Width = std::atoi(w.c_str());
    v.Height = std::atoi(h.c_str());

    long long rot = 0;
    std::string rotText;
    // A rotation that is not a multiple of 180, such as 90 or -90, stands the picture on its side,
    // so 1920x1080 with rotate 90 becomes 1080x1920.
    if (RE2::PartialMatch(in, p.rotation, &rotText) && parseInt(rotText, rot) && rot % 180 != 0)
        std::swap(v.Width, v.Height);

    // Only the first line naming a video stream is read, with fps preferred over tbr; the loop
    // stops there even if neither matched, leaving FPS 0.
    for (const auto& line : splitLines(text)) {
        if (line.find("Video:") == std::string::npos) continue;
        std::string rate;
        double d = 0;
        if (RE2::PartialMatch(line, p.fps, &rate) && parseDouble(rate, d)) v.FPS = d;
        else if (RE2::PartialMatch(line, p.tbr, &rate) && parseDouble(rate, d)) v.FPS = d;
        break;
    }

    std::string hh, mm, ss;
    if (RE2::PartialMatch(in, p.duration, &hh, &mm, &ss)) {
        double s = 0;
        parseDouble(ss, s);
        // Duration 00:01:30.50 gives 0*3600 + 1*60 + 30.5 = 90.5 seconds.
        v.Duration = std::atof(hh.c_str()) * 3600 + std::atof(mm.c_str()) * 60 + s;
    }

    v.HasAudio = RE2::PartialMatch(in, p.audio);
    v.Mono = RE2::PartialMatch(in, p.mono);
    return v;
}

Result<VideoInfo> Probe(const std::string& ffmpeg, const std::string& path) {
    // ffmpeg has no output file here, so it always ends with a failure
    // status after describing the input; only its text matters.
    auto r = runCapture({ffmpeg, {"-hide_banner", "-i", path}, Stdio::Null, Stdio::Pipe, Stdio::Stdout});
    // If ffmpeg cannot be started, the empty text falls through to the "not a video" failure.
    std::string text = r ? r->out : std::string();
    return parseProbeText(text, path);
}

}  // namespace sw
