// Timecode reading, LTC frames and samples, and the timecode track of a real
// encode. The samples are checked with an independent decoder (libltc).
#include "tiling/ltc.h"

#include <gtest/gtest.h>
#include <ltc.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/context.h"
#include "core/files.h"
#include "core/process.h"
#include "core/text.h"
#include "media/probe.h"
#include "support/fixtures.h"
#include "tiling/encode.h"
#include "tiling/options.h"

namespace {

namespace fs = std::filesystem;
using sw::LtcRate;
using sw::Timecode;

std::string show(const Timecode& t) {
    // Zero-padded HH:MM:SS:FF, for failure messages.
    return fmt::format("{:02d}:{:02d}:{:02d}:{:02d}", t.hours, t.minutes, t.seconds, t.frames);
}

Timecode tcOf(const char* text) {
    // On a parse failure it records the failure and returns 00:00:00:00, so the calling test can
    // go on.
    auto t = sw::parseTimecode(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t.value_or(Timecode{});
}

// The frame after t at n frames a second; with drop-frame counting frames 0
// and 1 are left out at the start of every minute not divisible by ten.
Timecode successor(Timecode t, int n, bool drop) {
    // Frames carry into seconds, seconds into minutes, minutes into hours, and hours wrap at 24.
    // With drop at 30 fps, 00:00:59:29 becomes 00:01:00:00, which is then moved to 00:01:00:02,
    // while 00:10:00:00 is kept.
    if (++t.frames == n) {
        t.frames = 0;
        if (++t.seconds == 60) {
            t.seconds = 0;
            if (++t.minutes == 60) {
                t.minutes = 0;
                t.hours = (t.hours + 1) % 24;
            }
        }
    }
    if (drop && t.frames == 0 && t.seconds == 0 && t.minutes % 10 != 0) t.frames = 2;
    return t;
}

// ---------------------------------------------------------------- reading

TEST(Timecode, ParseAccepts) {
    // ':', ';' and '.' separate fields in any mix, and runs of them collapse. Separators at either
    // end and whitespace around the text are ignored, as is a leading '+'. Blank text means zero.
    // Frames up to 99 pass, since no rate is known here.
    struct Case {
        const char* text;
        Timecode want;
    } cases[] = {
        {"10:00:00:00", {10, 0, 0, 0}},
        {"10;00;00;00", {10, 0, 0, 0}},
        {"10.00.00.00", {10, 0, 0, 0}},
        {"1:2:3:4", {1, 2, 3, 4}},
        {"", {0, 0, 0, 0}},
        {"   ", {0, 0, 0, 0}},
        {" 01:02:03:04 ", {1, 2, 3, 4}},
        {"::1:2:3:4::", {1, 2, 3, 4}},
        {"01:;02..03;:04", {1, 2, 3, 4}},
        {"10:00:00;12", {10, 0, 0, 12}},
        {"23:59:59:99", {23, 59, 59, 99}},
        {"+1:02:03:04", {1, 2, 3, 4}},
    };
    for (auto& c : cases) {
        auto got = sw::parseTimecode(c.text);
        ASSERT_TRUE(got.has_value()) << '"' << c.text << "\": " << got.error().msg;
        EXPECT_EQ(*got, c.want) << '"' << c.text << '"';
    }
}

TEST(Timecode, ParseRejects) {
    // Any field count other than four, non-digits, signs and spaces give the "should look like"
    // message, quoting the text with surrounding whitespace trimmed. Hours of 24 or more, and
    // minutes or seconds of 60 or more, give "out of range".
    const std::string shape = " should look like 10:00:00:00", range = " is out of range";
    struct Case {
        const char* text;
        std::string want;
    } cases[] = {
        {"10:00:00", R"(timecode "10:00:00")" + shape},
        {"10:00", R"(timecode "10:00")" + shape},
        {"10:00:00:00:00", R"(timecode "10:00:00:00:00")" + shape},
        {"10:00:00:xx", R"(timecode "10:00:00:xx")" + shape},
        {" 10:00:00:xx\t", R"(timecode "10:00:00:xx")" + shape},
        {"10:-1:00:00", R"(timecode "10:-1:00:00")" + shape},
        {"10:00:00:-5", R"(timecode "10:00:00:-5")" + shape},
        {"10 00 00 00", R"(timecode "10 00 00 00")" + shape},
        {"a\"b:1:2:3", R"(timecode "a\"b:1:2:3")" + shape},
        {"24:00:00:00", R"(timecode "24:00:00:00")" + range},
        {"10:60:00:00", R"(timecode "10:60:00:00")" + range},
        {"10:00:60:00", R"(timecode "10:00:60:00")" + range},
    };
    for (auto& c : cases) {
        auto got = sw::parseTimecode(c.text);
        ASSERT_FALSE(got.has_value()) << '"' << c.text << '"';
        EXPECT_EQ(got.error().msg, c.want);
    }
}

TEST(Timecode, LtcRateForVideoRates) {
    struct Case {
        double video;
        int fps;
        bool drop;
        double exact;
    } cases[] = {
        {25, 25, false, 25},
        {50, 25, false, 25},
        {29.97, 30, true, 30000.0 / 1001},
        {30000.0 / 1001, 30, true, 30000.0 / 1001},
        {59.94, 30, true, 30000.0 / 1001},
        {30, 30, false, 30},
        {60, 30, false, 30},
        {23.976, 24, false, 24000.0 / 1001},
        {24000.0 / 1001, 24, false, 24000.0 / 1001},
        {47.952, 24, false, 24000.0 / 1001},
        {24, 24, false, 24},
        {0, 25, false, 25},
        {0.5, 25, false, 25},
        {12.4, 12, false, 12},
        {12.5, 13, false, 13},
    };
    for (auto& c : cases) {
        LtcRate r = sw::ltcRateFor(c.video);
        EXPECT_EQ(r.fps, c.fps) << c.video;
        EXPECT_EQ(r.drop, c.drop) << c.video;
        EXPECT_DOUBLE_EQ(r.exact, c.exact) << c.video;
    }
}

TEST(Timecode, ContainerStartTimecode) {
    struct Case {
        const char* start;
        double fps;
        const char* want;
    } cases[] = {
        {"10:00:00:12", 25, "10:00:00:12"},
        {"10:00:00:12", 50, "10:00:00:24"},
        {"10:00:00:12", 29.97, "10:00:00;12"},
        {"10:00:00:12", 59.94, "10:00:00;24"},
        {"1:2:3:4", 30, "01:02:03:04"},
        {"", 25, "00:00:00:00"},
        {"10:00", 25, ""},
        {"10:00:00:xx", 25, ""},
        {"24:00:00:00", 25, ""},
    };
    for (auto& c : cases) EXPECT_EQ(sw::tmcdTimecode(c.start, c.fps), c.want) << c.start << " at " << c.fps;
}

// ---------------------------------------------------------------- LTC frames

int field(const sw::LtcFrame& b, int first, int count) {
    // Reads count bits from first, lowest first, the order in which LTC stores its BCD digits.
    int v = 0;
    for (int i = 0; i < count; ++i) v |= int(b[size_t(first + i)]) << i;
    return v;
}

int ones(const sw::LtcFrame& b) {
    int n = 0;
    for (auto bit : b) n += bit;
    return n;
}

TEST(LtcBits, ZeroFrameAt25HasSyncWordAndParity) {
    // All time fields are zero, so only the sync word and a parity bit remain. 0xBFFC read lowest
    // bit first sets bits 66-77 and 79, which is 13 ones. Bit 59 makes the total even at 25 fps.
    auto b = sw::ltcBits(sw::ltcRateFor(25), Timecode{});
    std::vector<int> set;
    for (int i = 0; i < 80; ++i)
        if (b[size_t(i)]) set.push_back(i);
    std::vector<int> want = {59, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 79};
    EXPECT_EQ(set, want);
}

TEST(LtcBits, FieldsAndFlags) {
    struct Case {
        double video;
        const char* tc;
        int parityBit;  // the correction bit this rate uses
    } cases[] = {
        {25, "23:59:59:24", 59},
        {30, "12:34:56:29", 27},
        {29.97, "19:48:37:29", 27},
        {24, "07:08:09:23", 27},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} at {}", c.tc, c.video));
        LtcRate r = sw::ltcRateFor(c.video);
        Timecode t = tcOf(c.tc);
        auto b = sw::ltcBits(r, t);
        // The BCD layout checked: frame units at 0-3 and tens at 8-9, the drop flag at 10, seconds
        // at 16-19 and 24-26, minutes at 32-35 and 40-42, hours at 48-51 and 56-57. All user-bit
        // groups are zero. The unused parity slot (27 at 25 fps, 59 otherwise) stays zero.
        EXPECT_EQ(field(b, 0, 4), t.frames % 10);
        EXPECT_EQ(field(b, 8, 2), t.frames / 10);
        EXPECT_EQ(b[10], r.drop ? 1 : 0);
        EXPECT_EQ(b[11], 0);
        EXPECT_EQ(field(b, 16, 4), t.seconds % 10);
        EXPECT_EQ(field(b, 24, 3), t.seconds / 10);
        EXPECT_EQ(field(b, 32, 4), t.minutes % 10);
        EXPECT_EQ(field(b, 40, 3), t.minutes / 10);
        EXPECT_EQ(b[43], 0);
        EXPECT_EQ(field(b, 48, 4), t.hours % 10);
        EXPECT_EQ(field(b, 56, 2), t.hours / 10);
        EXPECT_EQ(b[58], 0);
        for (int user : {4, 12, 20, 28, 36, 44, 52, 60}) EXPECT_EQ(field(b, user, 4), 0) << "user bits at " << user;
        EXPECT_EQ(field(b, 64, 16), 0xBFFC);  // 0011111111111101, first bit lowest
        EXPECT_EQ(b[size_t(c.parityBit == 59 ? 27 : 59)], 0);

        // libltc builds the same frame from the same time.
        LTCFrame ref;
        // libltc's LTCFrame bytes are read as 80 bits, bit i sitting in byte i / 8 at position i %
        // 8. The standard is chosen by LTC rate: 625/50 for 25, film for 24, and 525/60 for the
        // rest.
        ltc_frame_reset(&ref);
        ref.dfbit = r.drop ? 1 : 0;
        SMPTETimecode st{};
        st.hours = (unsigned char)t.hours;
        st.mins = (unsigned char)t.minutes;
        st.secs = (unsigned char)t.seconds;
        st.frame = (unsigned char)t.frames;
        ltc_time_to_frame(&ref, &st, r.fps == 25 ? LTC_TV_625_50 : (r.fps == 24 ? LTC_TV_FILM_24 : LTC_TV_525_60), 0);
        unsigned char bytes[sizeof ref];
        std::memcpy(bytes, &ref, sizeof ref);
        for (int i = 0; i < 80; ++i)
            EXPECT_EQ(b[size_t(i)], (bytes[i / 8] >> (i % 8)) & 1) << "bit " << i;
    }
}

TEST(LtcBits, EveryFrameHasAnEvenNumberOfOnes) {
    for (double video : {25.0, 30.0, 29.97, 24.0}) {
        LtcRate r = sw::ltcRateFor(video);
        // The parity bit that the rate doesn't use.
        const int other = r.fps == 25 ? 27 : 59;
        int checked = 0;
        // A stride prime to every rate and to 60 visits each frame, second
        // and minute value many times over a day.
        for (std::int64_t t = 0; t < std::int64_t(r.fps) * 86400; t += 7) {
            Timecode tc = r.timecode(t);
            auto b = sw::ltcBits(r, tc);
            if (ones(b) % 2 != 0 || b[size_t(other)] != 0) {
                ADD_FAILURE() << show(tc) << " at " << video << ": " << ones(b) << " ones, bit " << other << " = "
                              << int(b[size_t(other)]);
                break;
            }
            ++checked;
        }
        EXPECT_GT(checked, 0);
    }
}

// ---------------------------------------------------------------- samples

std::vector<std::int16_t> samplesOf(const std::string& bytes) {
    // Little-endian signed 16-bit samples; an odd trailing byte is dropped.
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = std::int16_t(std::uint16_t(std::uint8_t(bytes[2 * i])) |
                            std::uint16_t(std::uint8_t(bytes[2 * i + 1])) << 8);
    return s;
}

std::vector<std::int16_t> readSamples(const std::string& path) {
    auto data = sw::readFile(path);
    EXPECT_TRUE(data.has_value()) << path;
    // An unreadable file gives no samples, after recording the failure.
    return data ? samplesOf(*data) : std::vector<std::int16_t>{};
}

struct Decoded {
    Timecode tc;
    bool drop = false;
    bool reverse = false;
    std::int64_t start = 0;  // sample where the frame begins
};

// Runs mono 48 kHz samples through libltc's decoder.
std::vector<Decoded> decodeLTC(const std::vector<std::int16_t>& samples, double ltcFPS) {
    // The decoder is told to expect 48000 / rate samples a frame (1920 at 25) and queues up to 32
    // frames. Blocks of 1024 samples are written with their absolute position, so off_start counts
    // from the first sample. The queue is drained after every block.
    LTCDecoder* d = ltc_decoder_create(int(48000 / ltcFPS), 32);
    std::vector<Decoded> out;
    std::vector<short> chunk;
    for (size_t pos = 0; pos < samples.size(); pos += 1024) {
        size_t n = std::min<size_t>(1024, samples.size() - pos);
        chunk.assign(samples.begin() + std::ptrdiff_t(pos), samples.begin() + std::ptrdiff_t(pos + n));
        ltc_decoder_write_s16(d, chunk.data(), n, ltc_off_t(pos));
        LTCFrameExt f;
        while (ltc_decoder_read(d, &f)) {
            SMPTETimecode st;
            ltc_frame_to_time(&st, &f.ltc, 0);
            out.push_back({{st.hours, st.mins, st.secs, st.frame}, f.ltc.dfbit != 0, f.reverse != 0, f.off_start});
        }
    }
    ltc_decoder_free(d);
    return out;
}

// Checks that the decoded frames count up one by one from `first` (or the
// frame after it: the decoder may need the first frame to lock on).
void expectRun(const std::vector<Decoded>& got, Timecode first, const LtcRate& r, size_t atLeast) {
    // Every frame must carry the rate's drop flag and run forwards. The check stops at the first
    // frame that isn't the successor of the one before it.
    ASSERT_GE(got.size(), atLeast);
    Timecode next = successor(first, r.fps, r.drop);
    EXPECT_TRUE(got[0].tc == first || got[0].tc == next)
        << "starts at " << show(got[0].tc) << ", not " << show(first) << " or " << show(next);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].drop, r.drop) << show(got[i].tc);
        EXPECT_FALSE(got[i].reverse) << show(got[i].tc);
        if (i > 0 && !(got[i].tc == successor(got[i - 1].tc, r.fps, r.drop))) {
            ADD_FAILURE() << show(got[i - 1].tc) << " is followed by " << show(got[i].tc);
            return;
        }
    }
}

TEST(LtcSamples, LengthAndLevels) {
    const std::string path = swtest::scratchDir() + "/ltc.pcm";
    // An encode of 30 s asks for one second more.
    ASSERT_TRUE(sw::WriteLTC(path, "00:00:00:00", 25, 31).has_value());
    EXPECT_EQ(sw::fileSize(path), 2979840);
    auto s = readSamples(path);
    ASSERT_EQ(s.size(), 1489920u);
    // Bit 0 of 00:00:00:00 is a zero: the first bit is 24 samples at +1.
    for (int i = 0; i < 23; ++i) EXPECT_EQ(s[size_t(i)], 10361) << i;
    EXPECT_EQ(s[23], 5180);
    EXPECT_EQ(s[24], -5180);
    EXPECT_EQ(s[25], -10361);
    // Every sample must take one of the four levels, with the smaller two only next to a change of
    // sign.
    size_t odd = 0;
    for (auto v : s)
        if (v != 10361 && v != -10361 && v != 5180 && v != -5180) ++odd;
    EXPECT_EQ(odd, 0u);
}

TEST(LtcSamples, LengthFollowsTheExactRate) {
    struct Case {
        double video, seconds;
        size_t samples;
    } cases[] = {
        {25, 2, 51 * 1920},
        {50, 2, 51 * 1920},
        {30, 2, 61 * 1600},
        {24000.0 / 1001, 3, 73 * 2002},             // 72 frames of 2002 samples
        {29.97, 2, size_t(std::ceil(61 * 1601.6))},  // 60 frames are 1.9987 s
    };
    for (auto& c : cases) {
        const std::string path = swtest::scratchDir() + "/ltc.pcm";
        ASSERT_TRUE(sw::WriteLTC(path, "01:00:00:00", c.video, c.seconds).has_value());
        EXPECT_EQ(sw::fileSize(path), std::int64_t(2 * c.samples)) << c.video;
    }
}

TEST(LtcSamples, WriteErrors) {
    const std::string dir = swtest::scratchDir();
    // A rejected timecode leaves no file, and a missing folder gives an error naming the timecode
    // track.
    auto bad = sw::WriteLTC(dir + "/ltc.pcm", "10:00", 25, 2);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().msg, R"(timecode "10:00" should look like 10:00:00:00)");
    EXPECT_FALSE(sw::fileExists(dir + "/ltc.pcm"));
    auto nowhere = sw::WriteLTC(dir + "/missing/ltc.pcm", "10:00:00:00", 25, 2);
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_NE(nowhere.error().msg.find("can't write the timecode track"), std::string::npos) << nowhere.error().msg;
}

TEST(LtcSamples, DecodeConsecutively) {
    struct Case {
        double video;
        const char* start;
        double seconds;
        const char* first;                // what the first frame carries
        const char* before = nullptr;     // a pair of frames that must follow each other
        const char* after = nullptr;
    } cases[] = {
        {25, "10:00:00:00", 3, "10:00:00:00"},
        {50, "23:59:59:00", 2, "23:59:59:00", "23:59:59:24", "00:00:00:00"},
        {25, "10:00:00:30", 2, "10:00:00:24", "10:00:00:24", "10:00:01:00"},
        {29.97, "00:00:59:28", 2, "00:00:59:28", "00:00:59:29", "00:01:00:02"},
        {59.94, "00:09:59:28", 2, "00:09:59:28", "00:09:59:29", "00:10:00:00"},
        {29.97, "01:00:00:00", 2, "01:00:00:00"},
        {30, "00:00:59:28", 2, "00:00:59:28", "00:00:59:29", "00:01:00:00"},
        {24000.0 / 1001, "01:02:03:04", 3, "01:02:03:04", "01:02:03:23", "01:02:04:00"},
        {24, "00:00:00:00", 2, "00:00:00:00"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} from {}", c.video, c.start));
        LtcRate r = sw::ltcRateFor(c.video);
        const std::string path = swtest::scratchDir() + "/ltc.pcm";
        ASSERT_TRUE(sw::WriteLTC(path, c.start, c.video, c.seconds).has_value());
        auto got = decodeLTC(readSamples(path), r.exact);
        // Frames written, as in LengthFollowsTheExactRate. The decoder may miss the first frame
        // while it locks on and the last one at the end of the data, hence written - 2.
        const size_t written = size_t(std::ceil(c.seconds * r.exact)) + 1;
        EXPECT_LE(got.size(), written);
        expectRun(got, tcOf(c.first), r, written - 2);
        if (c.before) {
            bool seen = false;
            for (size_t i = 1; i < got.size(); ++i)
                seen |= got[i - 1].tc == tcOf(c.before) && got[i].tc == tcOf(c.after);
            EXPECT_TRUE(seen) << c.before << " is not followed by " << c.after;
        }
        // Frames begin every 48000 / rate samples on average.
        if (got.size() > 2) {
            // Average distance between the first and last decoded frame starts.
            double spacing = double(got.back().start - got.front().start) / double(got.size() - 1);
            EXPECT_NEAR(spacing, 48000 / r.exact, 0.5);
        }
    }
}

// ---------------------------------------------------------------- encodes

// Points the system's temporary folder at a folder of its own while alive.
class TempDirEnv {
public:
    explicit TempDirEnv(const std::string& dir) {
        // Saves any earlier TMPDIR so the destructor can restore it, or unset it if there was
        // none. setenv changes the whole process's environment while the object lives.
        if (const char* t = std::getenv("TMPDIR")) old_ = t;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TempDirEnv() {
        if (old_) ::setenv("TMPDIR", old_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

std::vector<std::string> ltcFilesIn(const std::string& dir) {
    std::vector<std::string> found;
    for (auto& e : fs::directory_iterator(dir)) {
        // Timecode temporaries are recognised by this name prefix and extension.
        std::string name = e.path().filename();
        if (name.starts_with("stripkit-ltc-") && name.ends_with(".pcm")) found.push_back(name);
    }
    return found;
}

// The first audio stream of a file as 48 kHz samples, one list a channel.
std::vector<std::vector<std::int16_t>> channelsOf(const std::string& path, int channels) {
    // ffmpeg decodes the first audio stream to raw interleaved 48 kHz s16. Sample i goes to
    // channel i % channels.
    auto r = swtest::run(swtest::ffmpeg(), {"-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-f", "s16le",
                                            "-ar", "48000", "-ac", std::to_string(channels), "-"});
    EXPECT_EQ(r.code, 0) << r.err;
    auto all = samplesOf(r.out);
    std::vector<std::vector<std::int16_t>> out(static_cast<size_t>(channels));
    for (size_t i = 0; i < all.size(); ++i) out[i % size_t(channels)].push_back(all[i]);
    return out;
}

std::string ffprobe(const std::string& path, const std::vector<std::string>& args) {
    // Uses the ffprobe found on PATH and returns only its stdout.
    std::vector<std::string> a = {"-v", "error"};
    a.insert(a.end(), args.begin(), args.end());
    a.push_back(path);
    auto r = swtest::run(sw::lookPath("ffprobe"), a);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
}

// A 2 s timecoded .mov at 25 fps.
sw::Options tcOptions(const char* start) {
    sw::Options o = sw::DefaultOptions();
    o.Format = "mov";
    o.FPS = 25;
    o.Duration = 2;
    o.TC = true;
    o.Suffix = "_TC";
    o.TCStart = start;
    o.Fit = "center";
    return o;
}

// What the left channel of a timecoded encode should hold.
enum class Left { Programme, Silent, SourceChannel };

TEST(LtcEncode, TimecodeOnTheRightProgrammeOnTheLeft) {
    const std::string picture = "testsrc=size=320x180:rate=25:duration=3";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Left left;
    } cases[] = {
        {"ltc-stereo.mov",
         {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3",
          "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"},
         Left::Programme},
        {"ltc-silent.mov",
         {"-f", "lavfi", "-i", picture, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
         Left::Silent},
        {"ltc-mono.mov",
         {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=3",
          "-ac", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"},
         Left::SourceChannel},
    };
    const std::string tmp = swtest::scratchDir();
    // Points temporaries at a fresh folder, so any leftover LTC file can be seen.
    TempDirEnv env(tmp);
    const std::string ffmpeg = swtest::ffmpeg();
    const LtcRate r = sw::ltcRateFor(25);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = swtest::fixture(c.name, c.args);
        auto info = sw::Probe(ffmpeg, src);
        ASSERT_TRUE(info.has_value()) << info.error().msg;
        EXPECT_EQ(info->HasAudio, c.left != Left::Silent);
        EXPECT_EQ(info->Mono, c.left == Left::SourceChannel);

        const sw::Options opts = tcOptions("01:00:00:00");
        const sw::Size size{640, 64};
        auto out = sw::OutputFiles(swtest::scratchDir() + "/" + c.name, size, opts);
        ASSERT_TRUE(out.HAP.empty());
        sw::Context ctx;
        auto done = sw::Encode(ctx, ffmpeg, *info, size, opts, out, {});
        ASSERT_TRUE(done.has_value()) << done.error().msg;
        // The timecode temporary is gone once the encode has finished.
        EXPECT_TRUE(ltcFilesIn(tmp).empty());

        // One line a stream: the sound, and the timecode on the picture and
        // on the timecode track.
        const std::string entries = "stream=codec_type,codec_name,channels:stream_tags=timecode";
        std::string streams = ffprobe(out.H264, {"-show_entries", entries, "-of", "compact=p=0"});
        int audio = 0, tagged = 0;
        for (auto& line : sw::splitLines(streams)) {
            if (line.find("codec_type=audio") != std::string::npos) {
                ++audio;
                EXPECT_EQ(line, "codec_name=pcm_s24le|codec_type=audio|channels=2");
            }
            if (auto at = line.find("tag:timecode="); at != std::string::npos) {
                ++tagged;
                EXPECT_EQ(line.substr(at), "tag:timecode=01:00:00:00");
            }
        }
        EXPECT_EQ(audio, 1) << streams;
        EXPECT_GE(tagged, 1) << streams;

        // The right channel must decode as LTC counting on from the start timecode. The left holds
        // the programme: a signal for stereo, near silence for a silent source, and the source's
        // own channel for mono.
        auto lr = channelsOf(out.H264, 2);
        const auto &left = lr[0], &right = lr[1];
        // Two seconds of samples, less 48 samples (1 ms) of slack.
        EXPECT_GE(right.size(), 2u * 48000 - 48);
        // At least 48 of the 50 frames in 2 s must decode in sequence.
        expectRun(decodeLTC(right, r.exact), tcOf("01:00:00:00"), r, 48);
        int peak = 0;
        for (auto v : left) peak = std::max(peak, std::abs(int(v)));
        switch (c.left) {
        case Left::Programme:
            EXPECT_GT(peak, 2000);
            break;
        case Left::Silent:
            EXPECT_LE(peak, 1);
            break;
        case Left::SourceChannel: {
            EXPECT_GT(peak, 2000);
            auto own = channelsOf(src, 1)[0];
            ASSERT_GE(own.size(), left.size());
            int worst = 0;
            // Compared sample by sample with the mono source decoded the same way, allowing a
            // difference of one step.
            for (size_t i = 0; i < left.size(); ++i) worst = std::max(worst, std::abs(int(left[i]) - int(own[i])));
            EXPECT_LE(worst, 1);
            break;
        }
        }
    }
}

TEST(LtcEncode, NoTimecodeFileOutlivesAFailedEncode) {
    const std::string dir = swtest::scratchDir();
    const std::string tmp = swtest::scratchDir();
    TempDirEnv env(tmp);
    // Stands in for ffmpeg: notes its arguments and fails.
    const std::string fake = dir + "/fake-ffmpeg", seen = dir + "/arguments";
    {
        std::ofstream f(fake);
        f << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << seen << "'\nexit 1\n";
    }
    ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
    const sw::VideoInfo src{.Path = dir + "/clip.mov", .Name = "clip.mov", .Width = 320, .Height = 180,
                            .FPS = 25, .Duration = 3, .HasAudio = true};
    const sw::Size size{640, 64};

    struct Case {
        const char* what;
        std::string ffmpeg;
        const char* start;
        std::string error;  // empty: any error
        bool runs;          // whether the stand-in gets started
    } cases[] = {
        {"missing ffmpeg", dir + "/no-such-ffmpeg", "01:00:00:00", "", false},
        {"ffmpeg fails", fake, "01:00:00:00", "", true},
        {"unreadable start", fake, "10:00", R"(timecode "10:00" should look like 10:00:00:00)", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(seen);
        const sw::Options opts = tcOptions(c.start);
        sw::Context ctx;
        auto done = sw::Encode(ctx, c.ffmpeg, src, size, opts, sw::OutputFiles(src.Path, size, opts), {});
        ASSERT_FALSE(done.has_value());
        if (!c.error.empty()) EXPECT_EQ(done.error().msg, c.error);
        EXPECT_EQ(sw::fileExists(seen), c.runs);
        EXPECT_TRUE(ltcFilesIn(tmp).empty());
        if (c.runs) {
            // The timecode file was handed to ffmpeg from the temporary folder.
            auto args = sw::readFile(seen);
            ASSERT_TRUE(args.has_value());
            std::string ltcArg;
            for (auto& a : sw::splitLines(*args))
                if (a.find("stripkit-ltc-") != std::string::npos) ltcArg = std::string(a);
            // The LTC argument lies in TMPDIR, so the temporary was made there and removed after
            // the failure.
            EXPECT_EQ(sw::dirName(ltcArg), tmp) << *args;
            EXPECT_TRUE(ltcArg.ends_with(".pcm")) << ltcArg;
        }
    }
}

}  // namespace
