#pragma once
// One LED screen at a venue, its JSON form, and the built-in preset table.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace sw {

struct Screen {
    std::string League;      // "league": competition the venue belongs to; empty for none
    std::string Venue;       // "venue": may be empty (custom sizes, the fan cam bar)
    std::string ScreenName;  // "screen": name of the screen within the venue
    long long W = 0;         // "w": width in pixels
    long long H = 0;         // "h": height in pixels
    double FPS = 0;          // "fps": the venue's frame rate, 0 for none
    double Len = 0;          // "len": the venue's clip length in seconds, 0 for none
    std::string File;        // "file": "mp4", "mov", "hap" or "both"; empty means the job's format
    bool TC = false;         // "tc": the venue wants an LTC timecode track
    std::string Content;     // "content": "static" or "scrolling"; empty means both kinds
    std::string Name;        // "name": fixed file-name part the venue requires
    bool On = false;         // "on": ticked for conversion
    long long Slot = 0;      // "slot": 1 to 3 for a custom-size slot, 0 for a venue screen

    // "Venue Screen", or whichever of the two is not empty; may be empty.
    std::string Label() const;
    // True when the screen takes artwork of this kind (byte-for-byte match, or no kind set).
    bool appliesTo(std::string_view content) const;
};

// Keys in field order; "venue", "screen", "w", "h" and "on" are always written,
// the others only when they are not empty, 0 or false.
Json toJson(const Screen& s);
Json screensToJson(const std::vector<Screen>& list);
// Reads the record's keys from an object; other keys are ignored, and missing
// keys or values of the wrong kind leave the zero value. Never throws.
Screen screenFromJson(const Json& j);

// The 99 built-in presets, in library order. Built on first use and read-only afterwards.
const std::vector<Screen>& presets();

// The text "--venues-json" prints: the presets as an indented JSON array and a newline.
std::string venuesJson();

}  // namespace sw
