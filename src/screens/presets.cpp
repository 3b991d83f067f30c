// The built-in screen table, written venue by venue: each venue gives the
// settings its screens share, and a screen states only what differs.
#include <string_view>
#include <utility>
#include <vector>

#include "screens/screen.h"

namespace sw {

namespace {

// One screen of a venue: its name and pixel size, plus optional overrides. An fps of 0 or an empty
// file means the venue's value is used, while content and name are copied as they stand.
struct Row {
    std::string_view screen;
    long long w = 0, h = 0;
    double fps = 0;
    std::string_view file, content, name;

    // Each with* helper returns a changed copy, so overrides can be chained inside the
    // brace-initialised table, as in row("Field", 2370, 96).withFps(50).withFile("mp4").
    Row withFps(double v) const { Row r = *this; r.fps = v; return r; }
    Row withFile(std::string_view v) const { Row r = *this; r.file = v; return r; }
    Row withContent(std::string_view v) const { Row r = *this; r.content = v; return r; }
    Row withName(std::string_view v) const { Row r = *this; r.name = v; return r; }
};

// The settings one venue's screens share: league, venue name, frame rate, length, container
// extension, and the screens in display order. A venue fps of 0 or an empty file is used where
// every row sets its own value.
struct VenueEntry {
    std::string_view league, venue;
    double fps = 0, len = 0;
    std::string_view file;
    std::vector<Row> rows;
};

// Starts a row with only its name and size. Every other field is zero or empty, so buildPresets
// falls back to the venue's values for it.
Row row(std::string_view screen, long long w, long long h) {
    Row r;
    r.screen = screen;
    r.w = w;
    r.h = h;
    return r;
}

// The table is rebuilt on each call and is read once, through buildPresets. Its order matters:
// screens come out venue by venue and row by row, and buildPresets ticks the first two by
// position.
std::vector<VenueEntry> venueEntries() {
    // League names are defined once here and reused by every venue line of that league.
    constexpr std::string_view AL = "A-League", AFL = "AFL", NRL = "NRL", CR = "Cricket";
    return {
        // A-League
        {AL, "HBF Park", 50, 30, "", {row("East ribbon", 13408, 80), row("North/South ribbon", 7168, 80)}},
        {AL, "AAMI Park", 50, 30, "mp4", {row("Field", 1920, 90), row("Parapet (East and West)", 9996, 56)}},
        {AL, "Allianz Stadium", 50, 30, "mp4", {row("Field and parapet", 2000, 96)}},
        {AL, "Campbelltown Sports Stadium", 25, 30, "mp4", {row("Field", 1536, 96)}},
        {AL, "CommBank Stadium", 50, 30, "mp4", {row("Field", 2410, 90)}},
        {AL, "Coopers Stadium", 25, 30, "mp4", {row("Field", 2272, 90)}},
        {AL, "Go Media Stadium", 60, 30, "mp4",
         {row("Pitchside", 1920, 48), row("South Stand", 2112, 96), row("Upper Tier", 1722, 48)}},
        {AL, "HNRY Stadium", 60, 30, "mp4", {row("Field", 2560, 96)}},
        {AL, "Kayo Stadium", 30, 30, "mp4", {row("Field", 7480, 90)}},
        {AL, "McDonald Jones Stadium", 0, 30, "mp4",
         {row("Field", 2000, 90).withFps(50), row("Parapet", 2320, 90).withFps(30)}},
        {AL, "Polytec Stadium", 25, 30, "mp4", {row("Field", 2048, 90)}},
        {AL, "Suncorp Stadium", 50, 30, "mp4", {row("Field", 2364, 90), row("Parapet", 2460, 90)}},

        // AFL
        {AFL, "Optus Stadium", 50, 30, "mov",
         {row("Field", 3122, 108).withContent("static"), row("Parapet 1", 1380, 48).withContent("static"),
          row("Parapet 2", 1764, 48).withContent("static"),
          row("Field (scrolling)", 3122, 108).withContent("scrolling"),
          row("Parapet (scrolling)", 1350, 48).withContent("scrolling")}},
        {AFL, "Adelaide Oval", 50, 30, "mov",
         {row("Field", 2446, 80), row("Parapet 1", 1536, 80), row("Parapet 2", 2150, 80),
          row("Parapet 3", 2380, 80)}},
        {AFL, "Barossa Park", 30, 30, "mov", {row("Field", 2000, 96)}},
        {AFL, "Corroboree Group Oval", 30, 30, "mov", {row("Field", 2000, 96)}},
        {AFL, "Engie Stadium", 30, 30, "mov",
         {row("Field A", 2560, 96), row("Field B", 2100, 96), row("Parapet 1", 1600, 72),
          row("Parapet 2", 1040, 72), row("Parapet 3", 720, 72)}},
        {AFL, "The Gabba", 30, 30, "mov",
         {row("Field", 2048, 96), row("Dugout screen", 1536, 144), row("Parapet", 1700, 72)}},
        {AFL, "GMHBA Stadium", 25, 30, "mov",
         {row("Field", 2048, 90), row("Hickey Stand lower", 1900, 90), row("Hickey Stand upper", 3200, 90),
          row("Selwood Stand NW", 5472, 72), row("Selwood Stand NE", 6528, 72)}},
        {AFL, "Marvel Stadium", 50, 30, "mp4",
         {row("Field", 2370, 96), row("Parapet 1", 1850, 90), row("Parapet 2", 2400, 90),
          row("Parapet 3", 2000, 90)}},
        {AFL, "MCG", 0, 30, "",
         {row("Field", 2370, 96).withFps(50).withFile("mp4"), row("Parapet 1", 2400, 90).withFps(30).withFile("mov"),
          row("Parapet 2", 1850, 90).withFps(30).withFile("mov"),
          row("Parapet 3", 2000, 90).withFps(30).withFile("mov")}},
        {AFL, "Ninja Stadium", 30, 30, "mov", {row("Field", 2000, 96)}},
        {AFL, "Norwood Oval", 50, 30, "mp4", {row("Field", 4096, 90)}},
        {AFL, "People First Stadium", 30, 30, "mov", {row("Field", 2000, 96)}},
        {AFL, "SCG", 25, 15, "mov", {row("Field", 2048, 90), row("Parapet", 1600, 72)}},
        {AFL, "UTAS Stadium", 25, 30, "mov", {row("Field (check spec)", 1920, 96)}},

        // NRL
        {NRL, "4 Pines Park", 30, 30, "mov", {row("Field", 2048, 96)}},
        {NRL, "Accor Stadium", 50, 30, "mov", {row("Field", 2048, 96), row("Parapet", 2478, 80)}},
        {NRL, "AAMI Park", 50, 30, "mov",
         {row("Field", 1920, 90), row("Parapet (East and West)", 9996, 56), row("West parapet section A", 4032, 56),
          row("West parapet section B", 1932, 56)}},
        {NRL, "Allianz Stadium", 50, 30, "mov", {row("Field", 2000, 96), row("Parapet", 2048, 96)}},
        {NRL, "Campbelltown Sports Stadium", 30, 30, "mov", {row("Field A", 2000, 96), row("Field B", 1536, 96)}},
        {NRL, "Carrington Park", 25, 30, "mov", {row("Field (check spec)", 1920, 90)}},
        {NRL, "Cbus Super Stadium", 25, 30, "mov", {row("Field", 1920, 90)}},
        {NRL, "CommBank Stadium", 50, 30, "mov",
         {row("Field", 2450, 90), row("Parapet 1", 1470, 90), row("Parapet 2", 2280, 90),
          row("Parapet 3", 3000, 90)}},
        {NRL, "Glen Willow Stadium", 25, 30, "mov", {row("Field", 1920, 90)}},
        {NRL, "HBF Park", 60, 30, "mp4", {row("Field", 7168, 80), row("Parapet", 13408, 80)}},
        {NRL, "Industree Group Stadium", 30, 30, "mov", {row("Field", 2000, 96)}},
        {NRL, "Ipswich Oval", 25, 30, "mov", {row("Field", 1920, 90)}},
        {NRL, "Jubilee Stadium", 25, 30, "mov", {row("Field", 2560, 90)}},
        {NRL, "Kayo Stadium", 25, 30, "mov", {row("Field", 1920, 90)}},
        {NRL, "Leichhardt Oval", 25, 30, "mov", {row("Field", 2048, 90)}},
        {NRL, "McDonald Jones Stadium", 25, 30, "mov", {row("Field", 2048, 90)}},
        {NRL, "Ocean Protect Stadium", 25, 30, "mov", {row("Field", 1920, 90)}},
        {NRL, "Queensland Country Bank Stadium", 30, 30, "mov", {row("Field", 2048, 96), row("Parapet", 2160, 90)}},
        {NRL, "Suncorp Stadium", 50, 30, "mov",
         {row("Field", 2364, 90), row("Tunnel", 1000, 90), row("Parapet", 2460, 90)}},
        {NRL, "TIO Stadium", 25, 30, "mov", {row("Field", 2000, 96)}},
        {NRL, "WIN Stadium", 25, 30, "mov", {row("Field A", 1792, 90), row("Field B (check spec)", 2560, 90)}},

        // Cricket: every board has the file name the broadcaster asks for.
        {CR, "All venues except Perth Stadium", 50, 30, "mp4",
         {row("Perimeter 1", 2100, 96).withName("TL-1"), row("Perimeter 2", 2500, 96).withName("TL-2"),
          row("Parapet", 2300, 80).withName("TL-3")}},
        {CR, "Perth Stadium", 50, 30, "mp4",
         {row("Perimeter 1", 2100, 96).withName("TL-1"), row("Perimeter 2", 2500, 96).withName("TL-2"),
          row("Parapet 1", 1380, 48).withName("TL-4"), row("Parapet 2", 1764, 48).withName("TL-5")}},
    };
}

// Flattens the venue table into one Screen per row, in table order, then appends a single fan-cam
// entry that belongs to no venue.
std::vector<Screen> buildPresets() {
    std::vector<Screen> out;
    for (const VenueEntry& v : venueEntries()) {
        for (const Row& r : v.rows) {
            Screen s;
            s.League = v.league;
            s.Venue = v.venue;
            s.ScreenName = r.screen;
            s.W = r.w;
            s.H = r.h;
            // A row's fps is used when it is non-zero, otherwise the venue's. Under a venue fps of
            // 0, rows set with withFps(50) and withFps(30) get 50 and 30, while a plain row under
            // a 25 fps venue gets 25.
            s.FPS = r.fps != 0 ? r.fps : v.fps;
            s.Len = v.len;
            // The container follows the same fallback: a row with "mov" under a venue with an
            // empty file gives "mov", and a plain row under an "mp4" venue gives "mp4".
            s.File = r.file.empty() ? v.file : r.file;
            // Content and Name have no venue-level value, so rows without them leave these fields
            // empty.
            s.Content = r.content;
            s.Name = r.name;
            out.push_back(std::move(s));
        }
    }
    // The two HBF Park ribbons of the A-League open the table and start ticked.
    out[0].On = true;
    out[1].On = true;

    // The fan-cam bar has no league, venue, file, content or name, is not ticked here, and always
    // comes last, after every venue row.
    Screen fanCam;
    fanCam.ScreenName = "Fan cam bar";
    fanCam.W = 1408;
    fanCam.H = 136;
    fanCam.FPS = 50;
    fanCam.Len = 30;
    out.push_back(std::move(fanCam));
    return out;
}

}  // namespace

const std::vector<Screen>& presets() {
    // A function-local static is built once on first use, with initialisation made thread-safe by
    // the language, and the returned reference stays valid for the rest of the run.
    static const std::vector<Screen> table = buildPresets();
    return table;
}

}  // namespace sw
