/*
 * Gives a Screen its label and its content match, and converts screens to and from the JSON record
 * described in the header. screensToJson builds on toJson for lists, and venuesJson builds on it
 * for the preset table.
 */
#include "screens/screen.h"

namespace sw {

// Example: venue "A" and screen "B" give "A B"; an empty venue gives "B"; both empty give an empty
// label.
std::string Screen::Label() const {
    if (Venue.empty()) return ScreenName;
    if (ScreenName.empty()) return Venue;
    return Venue + " " + ScreenName;
}

// An empty Content matches every kind, including an empty content argument.
bool Screen::appliesTo(std::string_view content) const { return Content.empty() || Content == content; }

Json toJson(const Screen& s) {
    Json j = Json::object();
    if (!s.League.empty()) j["league"] = s.League;
    j["venue"] = s.Venue;
    j["screen"] = s.ScreenName;
    j["w"] = s.W;
    j["h"] = s.H;
    // The two doubles go through jnum, while the integer, bool and string fields are assigned
    // directly.
    if (s.FPS != 0) j["fps"] = jnum(s.FPS);
    if (s.Len != 0) j["len"] = jnum(s.Len);
    if (!s.File.empty()) j["file"] = s.File;
    if (s.TC) j["tc"] = true;
    if (!s.Content.empty()) j["content"] = s.Content;
    if (!s.Name.empty()) j["name"] = s.Name;
    j["on"] = s.On;
    if (s.Slot != 0) j["slot"] = s.Slot;
    return j;
}

Json screensToJson(const std::vector<Screen>& list) {
    Json a = Json::array();
    for (const Screen& s : list) a.push_back(toJson(s));
    return a;
}

Screen screenFromJson(const Json& j) {
    Screen s;
    readString(j, "league", s.League);
    readString(j, "venue", s.Venue);
    readString(j, "screen", s.ScreenName);
    readInt(j, "w", s.W);
    readInt(j, "h", s.H);
    readDouble(j, "fps", s.FPS);
    readDouble(j, "len", s.Len);
    readString(j, "file", s.File);
    readBool(j, "tc", s.TC);
    readString(j, "content", s.Content);
    readString(j, "name", s.Name);
    readBool(j, "on", s.On);
    readInt(j, "slot", s.Slot);
    return s;
}

std::string venuesJson() { return dumpJson(screensToJson(presets()), 1) + "\n"; }

}  // namespace sw
