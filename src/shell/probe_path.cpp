/*
 * Turns a path typed or picked on the page into the reply describing that source. The path is
 * cleaned, probed and analysed for background and scrolling, summed up in two log lines, and
 * returned as JSON.
 */
#include "shell/probe_path.h"

#include "core/files.h"
#include "core/text.h"
#include "media/background.h"
#include "media/probe.h"
#include "media/scroll.h"
#include "shell/log.h"

namespace sw {

Result<Json> probePath(const std::string& ffmpeg, const std::string& given) {
    std::string_view p = trimSpace(given);
    while (!p.empty() && (p.front() == '"' || p.front() == '\'')) p.remove_prefix(1);
    while (!p.empty() && (p.back() == '"' || p.back() == '\'')) p.remove_suffix(1);
    std::string path(p);
    if (path.empty()) return fail("no file given");
    if (!fileExists(path)) return fail("can't find that file");
    auto info = Probe(ffmpeg, path);
    if (!info) return std::unexpected(info.error());
    auto bg = DetectBackground(ffmpeg, *info);
    // Only a missing file or a failed probe is an error. A failed background detection shows as
    // black, and a failed scroll detection as the default ScrollInfo.
    std::string background = bg ? *bg : "#000000";
    auto scroll = DetectScroll(ffmpeg, *info);
    ScrollInfo s = scroll ? *scroll : ScrollInfo{};

    logf("step", "Loaded {}", info->Name);
    std::string sound = !info->HasAudio ? "no sound" : info->Mono ? "with mono sound" : "with sound";
    logf("info", "{} × {} · {:.3f} fps · {:.2f} s · {} · background {} · {}", info->Width, info->Height, info->FPS,
         info->Duration, sound, background, s.Describe());

    Json reply = Json::object();
    reply["info"] = toJson(*info);
    reply["background"] = background;
    reply["scroll"] = toJson(s);
    return reply;
}

}  // namespace sw
