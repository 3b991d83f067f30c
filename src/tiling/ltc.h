#pragma once
// Timecodes: reading them, the LTC rate for a video rate, the 80-bit LTC
// frame and the sample file carried on the right audio channel.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace sw {

struct Timecode {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    bool operator==(const Timecode&) const = default;
};

// "10:00:00:00"; ";" and "." separate too; empty means zero.
Result<Timecode> parseTimecode(std::string_view text);

struct LtcRate {
    int fps = 25;        // LTC frames per second
    bool drop = false;   // 29.97 drop-frame
    double exact = 25;   // the true rate, 30000/1001 for drop-frame
    // Running frame count of a start timecode (frames beyond the rate count
    // as the last frame of that second).
    std::int64_t frameNumber(const Timecode& tc) const;
    // The timecode transmitted for a running frame count.
    Timecode timecode(std::int64_t count) const;
};
LtcRate ltcRateFor(double videoFPS);

// The container's start timecode for a start text at a video rate, empty
// when the text is no timecode.
std::string tmcdTimecode(std::string_view start, double videoFPS);

using LtcFrame = std::array<std::uint8_t, 80>;
LtcFrame ltcBits(const LtcRate& rate, const Timecode& tc);

// Writes raw mono s16le LTC samples at 48 kHz covering `seconds`.
Status WriteLTC(const std::string& path, std::string_view start, double videoFPS, double seconds);

}  // namespace sw
