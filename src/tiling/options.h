#pragma once
// Output sizes and the settings of one output.
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"
#include "media/probe.h"

namespace sw {

struct Size {
    int W = 0;  // "w"
    int H = 0;  // "h"
    bool operator==(const Size&) const = default;
};
Json toJson(const Size& s);
Size sizeFromJson(const Json& j);

struct Options {
    double FPS = 0;            // "fps": 0 keeps the source's rate
    double Duration = 0;       // "duration": 0 keeps the source's length
    std::string Fit;           // "fit": auto, center, cut, wrap, smart
    std::string Background;    // "background": RRGGBB, "#" optional
    double BitrateMbps = 0;    // "bitrateMbps": 0 or less means 10
    std::string Format;        // "format": mp4, mov, hap, both
    std::string FileNames;     // "fileNames": size or venue
    bool ScreenFPS = false;    // "screenFps"
    bool ScreenLen = false;    // "screenLen"
    std::string Timecode;      // "timecode": screen, all, off
    std::string TCStart;       // "tcStart": HH:MM:SS:FF
    std::string Content;       // "content": static or scrolling
    bool TC = false;           // never serialised: this output carries LTC
    std::string Suffix;        // never serialised: "_TC" with TC
};
Json toJson(const Options& o);
// Reads the serialised fields; keys are matched without regard to case and
// missing or mistyped values keep the record's current values.
void readOptions(const Json& j, Options& o);

// The command line's starting values: 50 fps, 30 s, "auto", 10 Mb/s.
Options DefaultOptions();
// Effective frame rate: FPS, else the source's rate, else 30.
double outFPS(const Options& o, const VideoInfo& v);
// Effective length: Duration, else the source's length (may be 0).
double OutDuration(const Options& o, const VideoInfo& v);
// Whether a size can be encoded in the given format.
Status validSize(Size s, std::string_view format);
// A frame rate as written for ffmpeg: "30000/1001", "25", "12.5".
std::string fmtFPS(double fps);
// A colour as six upper-case hex digits; anything unusable gives "000000".
std::string bgHex(std::string_view colour);

// Reads "WIDTHxHEIGHT" (digits, "x", digits; anything after the height is
// ignored), as the command line's --size does.
std::optional<Size> parseSize(std::string_view text);

}  // namespace sw
