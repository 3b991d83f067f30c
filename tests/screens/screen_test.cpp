/*
 * Tests the screen record and its preset table: labels, matching to a content kind, JSON output
 * and lenient JSON input. Most checks turn a Screen into compact JSON with dumpJson(toJson(...)),
 * so one string comparison covers every field and shows which keys are left out. The preset list
 * is checked twice: venuesJson against a golden file byte for byte, and the table itself for the
 * counts and fields a reader relies on. JSON reading is checked for a stable result by reading,
 * writing and reading again.
 */
#include "screens/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace {

using sw::Json;
using sw::Screen;

// Reads the whole file unchanged in binary mode; a file that cannot be opened gives an empty
// string, which the golden test rejects before comparing.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Only Venue and ScreenName are set; every other field keeps its default, so Label sees just these
// two.
Screen screen(std::string venue, std::string name) {
    Screen s;
    s.Venue = std::move(venue);
    s.ScreenName = std::move(name);
    return s;
}

// Compact JSON of a screen: a whole-record comparison in one readable line.
std::string compact(const Screen& s) { return sw::dumpJson(sw::toJson(s)); }

TEST(VenuesJson, MatchesGoldenText) {
    // The path starts at SW_SOURCE_DIR, so the test does not depend on the working directory;
    // whitespace and the final newline must match exactly.
    const std::string golden = readFile(std::string(SW_SOURCE_DIR) + "/tests/screens/venues.golden.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(sw::venuesJson(), golden);
}

// Guards the golden file as much as the table: the facts a reader of the venue list relies on.
TEST(PresetTable, HasTheListedShape) {
    const auto& p = sw::presets();
    // The league counts below add up to 18 + 38 + 35 + 7 + 1 = 99, so every preset falls in one of
    // these leagues, and exactly one has no league.
    ASSERT_EQ(p.size(), 99u);

    std::map<std::string, int> perLeague;
    for (const Screen& s : p) {
        ++perLeague[s.League];
        // No preset sets TC or Slot, which matches venuesJson writing neither a "tc" nor a "slot"
        // key, as checked below.
        EXPECT_FALSE(s.TC) << s.Label();
        EXPECT_EQ(s.Slot, 0) << s.Label();
        EXPECT_GT(s.FPS, 0) << s.Label();
        EXPECT_GT(s.Len, 0) << s.Label();
    }
    EXPECT_EQ(perLeague, (std::map<std::string, int>{
                             {"A-League", 18}, {"AFL", 38}, {"NRL", 35}, {"Cricket", 7}, {"", 1}}));

    // With no file, tc, content, name or slot set, none of those keys are written.
    EXPECT_EQ(compact(p[0]),
              R"({"league":"A-League","venue":"HBF Park","screen":"East ribbon","w":13408,"h":80,"fps":50,"len":30,)"
              R"("on":true})");
    EXPECT_TRUE(p[1].On);
    // Only the first two presets start ticked.
    for (size_t i = 2; i < p.size(); ++i) EXPECT_FALSE(p[i].On) << p[i].Label();
    // An empty league drops the "league" key, but "venue" is written even when empty.
    EXPECT_EQ(compact(p.back()),
              R"({"venue":"","screen":"Fan cam bar","w":1408,"h":136,"fps":50,"len":30,"on":false})");

    const std::string text = sw::venuesJson();
    EXPECT_EQ(text.find("\"tc\""), std::string::npos);
    EXPECT_EQ(text.find("\"slot\""), std::string::npos);
    // The list is a JSON array whose closing bracket sits on its own line, followed by a newline.
    EXPECT_TRUE(text.ends_with("\n]\n"));
}

TEST(ScreenLabel, JoinsWhatIsThere) {
    struct Case {
        std::string venue, name, want;
    };
    const Case cases[] = {
        {"MCG", "Field", "MCG Field"},
        {"AAMI Park", "Parapet (East and West)", "AAMI Park Parapet (East and West)"},
        {"MCG", "", "MCG"},
        {"", "Fan cam bar", "Fan cam bar"},
        {"", "", ""},
    };
    // A space goes between the parts only when both are present, so a missing part leaves no
    // leading or trailing space.
    for (const Case& c : cases) EXPECT_EQ(screen(c.venue, c.name).Label(), c.want) << c.venue << "|" << c.name;
}

TEST(ScreenAppliesTo, MatchesContentKindExactly) {
    struct Case {
        std::string content, job;
        bool want;
    };
    // Empty Content applies to every job; otherwise the match is exact and case-sensitive, so
    // "Static" does not apply to "static".
    const Case cases[] = {
        {"", "scrolling", true},         {"", "static", true},
        {"scrolling", "scrolling", true}, {"static", "scrolling", false},
        {"static", "static", true},       {"Static", "static", false},
    };
    for (const Case& c : cases) {
        Screen s;
        s.Content = c.content;
        EXPECT_EQ(s.appliesTo(c.job), c.want) << "content " << c.content << ", job " << c.job;
    }

    const auto& p = sw::presets();
    // A real preset marked for scrolling content must be left out of static jobs.
    auto optus = std::find_if(p.begin(), p.end(), [](const Screen& s) {
        return s.Venue == "Optus Stadium" && s.ScreenName == "Field (scrolling)";
    });
    ASSERT_NE(optus, p.end());
    EXPECT_FALSE(optus->appliesTo("static"));
    EXPECT_TRUE(optus->appliesTo("scrolling"));
}

TEST(ScreenJson, WritesOnlyWhatIsSet) {
    // venue, screen, w, h and on are always written; the other keys only when non-empty or
    // non-zero.
    EXPECT_EQ(compact(Screen{}), R"({"venue":"","screen":"","w":0,"h":0,"on":false})");

    Screen s;
    s.League = "Cricket";
    s.Venue = "Perth Stadium";
    s.ScreenName = "Parapet 1";
    s.W = 1380;
    s.H = 48;
    s.FPS = 29.97;
    s.Len = 12.5;
    s.File = "both";
    s.TC = true;
    s.Content = "static";
    s.Name = "TL-4";
    s.On = true;
    s.Slot = 3;
    // Keys come out in a fixed order, not the order the fields were set.
    EXPECT_EQ(compact(s), R"({"league":"Cricket","venue":"Perth Stadium","screen":"Parapet 1","w":1380,"h":48,)"
                          R"("fps":29.97,"len":12.5,"file":"both","tc":true,"content":"static","name":"TL-4",)"
                          R"("on":true,"slot":3})");
    // Writing and reading back gives the same record.
    EXPECT_EQ(compact(sw::screenFromJson(sw::toJson(s))), compact(s));
}

TEST(ScreenJson, ReadsLeniently) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        // No "on": not ticked.
        {R"({"venue":"SCG","screen":"Field","w":2048,"h":90})",
         R"({"venue":"SCG","screen":"Field","w":2048,"h":90,"on":false})"},
        // A custom slot survives a save and reload.
        {R"({"venue":"","screen":"Custom","w":1000,"h":50,"on":true,"slot":2})",
         R"({"venue":"","screen":"Custom","w":1000,"h":50,"on":true,"slot":2})"},
        // Keys the record does not have are ignored.
        {R"({"screen":"Tunnel","w":1000,"h":90,"colour":"red","extra":{"a":[1,2]}})",
         R"({"venue":"","screen":"Tunnel","w":1000,"h":90,"on":false})"},
        // Values of the wrong kind leave the zero value; the rest is still read.
        {R"({"league":7,"venue":"MCG","screen":null,"w":"2370","h":96.5,"fps":"50","len":true,"tc":"yes",)"
         R"("on":1,"slot":"2","file":"mp4"})",
         R"({"venue":"MCG","screen":"","w":0,"h":0,"file":"mp4","on":false})"},
        // Whole numbers written as floats are still whole.
        {R"({"screen":"Field","w":1920.0,"h":90,"fps":50.0})",
         R"({"venue":"","screen":"Field","w":1920,"h":90,"fps":50,"on":false})"},
        // Not an object at all.
        {R"([{"screen":"Field"}])", R"({"venue":"","screen":"","w":0,"h":0,"on":false})"},
        {R"("Field")", R"({"venue":"","screen":"","w":0,"h":0,"on":false})"},
    };
    for (const Case& c : cases) {
        // Input that is not an object, or a key of the wrong kind, never fails the read; it leaves
        // the default value. For example "w":"2370" gives 0 and "on":1 gives false.
        Screen s = sw::screenFromJson(Json::parse(c.in));
        EXPECT_EQ(compact(s), c.want) << c.in;
        // Reading the written result again must not change it.
        EXPECT_EQ(compact(sw::screenFromJson(sw::toJson(s))), c.want) << "reloaded: " << c.in;
    }
}

}  // namespace
