/*
 * Serialises sizes and options to JSON and back, and supplies the command line's defaults. It also
 * derives what the encoders use: effective rate and length, the size check, ffmpeg's rate text,
 * the background colour and WxH parsing. TC and Suffix are neither written nor read.
 */
#include "tiling/options.h"

#include <cmath>

#include "core/text.h"

namespace sw {

Json toJson(const Size& s) {
    Json j = Json::object();
    j["w"] = s.W;
    j["h"] = s.H;
    return j;
}

Size sizeFromJson(const Json& j) {
    Size s;
    long long v = 0;
    // A failed read leaves the field at 0.
    if (readInt(j, "w", v)) s.W = int(v);
    if (readInt(j, "h", v)) s.H = int(v);
    return s;
}

Json toJson(const Options& o) {
    Json j = Json::object();
    j["fps"] = jnum(o.FPS);
    j["duration"] = jnum(o.Duration);
    j["fit"] = o.Fit;
    j["background"] = o.Background;
    j["bitrateMbps"] = jnum(o.BitrateMbps);
    j["format"] = o.Format;
    j["fileNames"] = o.FileNames;
    j["screenFps"] = o.ScreenFPS;
    j["screenLen"] = o.ScreenLen;
    j["timecode"] = o.Timecode;
    j["tcStart"] = o.TCStart;
    j["content"] = o.Content;
    return j;
}

void readOptions(const Json& j, Options& o) {
    readDouble(j, "fps", o.FPS);
    readDouble(j, "duration", o.Duration);
    readString(j, "fit", o.Fit);
    readString(j, "background", o.Background);
    readDouble(j, "bitrateMbps", o.BitrateMbps);
    readString(j, "format", o.Format);
    readString(j, "fileNames", o.FileNames);
    readBool(j, "screenFps", o.ScreenFPS);
    readBool(j, "screenLen", o.ScreenLen);
    readString(j, "timecode", o.Timecode);
    readString(j, "tcStart", o.TCStart);
    readString(j, "content", o.Content);
}

Options DefaultOptions() {
    Options o;
    // These differ from the struct's zero defaults, which mean "keep the source's" for rate and
    // length.
    o.FPS = 50;
    o.Duration = 30;
    o.Fit = "auto";
    o.BitrateMbps = 10;
    return o;
}

double outFPS(const Options& o, const VideoInfo& v) {
    if (o.FPS > 0) return o.FPS;
    if (v.FPS > 0) return v.FPS;
    return 30;
}

double OutDuration(const Options& o, const VideoInfo& v) { return o.Duration > 0 ? o.Duration : v.Duration; }

Status validSize(Size s, std::string_view format) {
    // Width may reach 32768 and height 8192. Both must be even and at least 16, since yuv420p
    // halves the chroma both ways.
    if (s.W < 16 || s.H < 16 || s.W > 32768 || s.H > 8192 || s.W % 2 != 0 || s.H % 2 != 0)
        return failf("{}x{} isn't a usable size (use even numbers, at least 16)", s.W, s.H);
    // HAP works on 4×4 blocks, so its formats need both dimensions divisible by 4.
    if ((format == "hap" || format == "both") && (s.W % 4 != 0 || s.H % 4 != 0))
        return failf("HAP needs sizes divisible by 4; {}x{} isn't", s.W, s.H);
    return {};
}

std::string fmtFPS(double fps) {
    // NTSC-style rates are written as exact fractions. Other rates are written plainly, so 25
    // gives "25".
    if (std::fabs(fps - 29.97) < 0.01) return "30000/1001";
    if (std::fabs(fps - 59.94) < 0.01) return "60000/1001";
    if (std::fabs(fps - 23.976) < 0.01) return "24000/1001";
    return plainNumber(fps);
}

std::string bgHex(std::string_view colour) {
    std::string_view s = trimSpace(colour);
    if (!s.empty() && s.front() == '#') s.remove_prefix(1);
    // "#ff8800" gives "FF8800"; "fff", or any non-hex character, gives "000000".
    if (s.size() != 6) return "000000";
    std::string out;
    for (char c : s) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return "000000";
        out += (c >= 'a' && c <= 'f') ? char(c - 'a' + 'A') : c;
    }
    return out;
}

std::optional<Size> parseSize(std::string_view text) {
    // Decimal width, "x", decimal height; what follows the height is ignored.
    auto readNum = [&](size_t& i, long long& out) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;  // like a scanf number
        size_t start = i;
        // A sign is accepted, so "-16x20" parses here and validSize rejects it later.
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t digits = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        // At least one digit must follow the optional sign.
        if (i == digits) return false;
        return parseInt(text.substr(start, i - start), out);
    };
    size_t i = 0;
    long long w = 0, h = 0;
    if (!readNum(i, w)) return std::nullopt;
    // The "x" must follow the width at once and in lower case. "1920 x1080" fails, while "1920x
    // 1080" passes because blanks before the height are skipped.
    if (i >= text.size() || text[i] != 'x') return std::nullopt;
    ++i;
    if (!readNum(i, h)) return std::nullopt;
    // Values outside the int range give no size.
    if (w < INT32_MIN || w > INT32_MAX || h < INT32_MIN || h > INT32_MAX) return std::nullopt;
    return Size{int(w), int(h)};
}

}  // namespace sw
