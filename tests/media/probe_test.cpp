/*
 * Tests for reading video details from the text that ffmpeg -i prints. Captured texts go through
 * parseProbeText, and real files go through Probe, which runs the given ffmpeg. The captured texts
 * cover rotation, missing rates and durations, extra streams and sound-only input, and the file
 * tests build small clips through swtest::fixture. Every failure shown here is one of two
 * sentences: file not found, or kUnreadable. Tests that run ffmpeg end by checking that no
 * finished child is left unreaped.
 */
#include "media/probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// The one sentence users see for anything that isn't a readable video: text files, empty files,
// sound only, folders, and an ffmpeg that can't run.
constexpr const char* kUnreadable = "this file doesn't look like a video ffmpeg can read";

// What "ffmpeg -hide_banner -i clip.mov" prints for a 29.97 fps camera file
// with stereo sound.
constexpr const char* kCamera = R"(Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mov':
  Metadata:
    major_brand     : qt  
    minor_version   : 512
    compatible_brands: qt  
    encoder         : Lavf59.27.100
  Duration: 00:01:02.50, start: 0.000000, bitrate: 8123 kb/s
  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), 1920x1080 [SAR 1:1 DAR 16:9], 7990 kb/s, 29.97 fps, 29.97 tbr, 30k tbn (default)
    Metadata:
      handler_name    : VideoHandler
      vendor_id       : FFMP
  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 128 kb/s (default)
    Metadata:
      handler_name    : SoundHandler
      vendor_id       : [0][0][0][0]
At least one output file must be specified
)";

// A phone recording held upright: the rotation is a stream metadata entry.
constexpr const char* kRotateEntry = R"(Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'IMG_0412.MOV':
  Metadata:
    major_brand     : qt  
    minor_version   : 0
    compatible_brands: qt  
    creation_time   : 2023-05-14T10:21:07.000000Z
  Duration: 00:00:12.43, start: 0.000000, bitrate: 16083 kb/s
  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709), 1920x1080, 15942 kb/s, 29.98 fps, 29.97 tbr, 600 tbn (default)
    Metadata:
      rotate          : 90
      creation_time   : 2023-05-14T10:21:07.000000Z
      handler_name    : Core Media Video
      vendor_id       : [0][0][0][0]
  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 93 kb/s (default)
    Metadata:
      creation_time   : 2023-05-14T10:21:07.000000Z
      handler_name    : Core Media Audio
      vendor_id       : [0][0][0][0]
At least one output file must be specified
)";

// The same kind of file as ffmpeg 5.1 describes it: a display matrix.
constexpr const char* kDisplayMatrix = R"(Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'upright.mp4':
  Metadata:
    major_brand     : isom
    minor_version   : 512
    compatible_brands: isomiso2avc1mp41
    encoder         : Lavf59.27.100
  Duration: 00:00:08.00, start: 0.000000, bitrate: 2210 kb/s
  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1920x1080 [SAR 1:1 DAR 16:9], 2205 kb/s, 25 fps, 25 tbr, 12800 tbn (default)
    Metadata:
      handler_name    : VideoHandler
      vendor_id       : [0][0][0][0]
      encoder         : Lavc59.37.100 libx264
    Side data:
      displaymatrix: rotation of -90.00 degrees
At least one output file must be specified
)";

// Turned upside down: the picture keeps its shape.
constexpr const char* kUpsideDown = R"(Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'flipped.mp4':
  Duration: 00:00:08.00, start: 0.000000, bitrate: 2210 kb/s
  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1920x1080 [SAR 1:1 DAR 16:9], 2205 kb/s, 25 fps, 25 tbr, 12800 tbn (default)
    Metadata:
      rotate          : 180
      handler_name    : VideoHandler
    Side data:
      displaymatrix: rotation of -180.00 degrees
At least one output file must be specified
)";

// A bare H.264 stream: no container duration, only a "tbr" rate.
constexpr const char* kElementary = R"(Input #0, h264, from 'capture.h264':
  Duration: N/A, bitrate: N/A
  Stream #0:0: Video: h264 (High), yuv420p(progressive), 1920x1080 [SAR 1:1 DAR 16:9], 25 tbr, 1200k tbn
At least one output file must be specified
)";

// A live WebM recording: no rate on the video line at all.
constexpr const char* kNoRate = R"(Input #0, matroska,webm, from 'stream.webm':
  Metadata:
    ENCODER         : Chrome
  Duration: N/A, start: 0.000000, bitrate: N/A
  Stream #0:0(eng): Video: vp9 (Profile 0), yuv420p(tv, progressive), 1280x720, SAR 1:1 DAR 16:9, 1k tbn (default)
  Stream #0:1(eng): Audio: opus, 48000 Hz, stereo, fltp (default)
At least one output file must be specified
)";

// The picture and, after it, an attached cover image.
constexpr const char* kCover = R"(Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'music_video.mp4':
  Metadata:
    major_brand     : isom
    minor_version   : 512
    compatible_brands: isomiso2avc1mp41
    encoder         : Lavf59.27.100
  Duration: 00:03:41.07, start: 0.000000, bitrate: 1894 kb/s
  Stream #0:0[0x1](und): Video: h264 (Main) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), 1280x720 [SAR 1:1 DAR 16:9], 1757 kb/s, 24 fps, 24 tbr, 12288 tbn (default)
    Metadata:
      handler_name    : VideoHandler
      vendor_id       : [0][0][0][0]
  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, 128 kb/s (default)
    Metadata:
      handler_name    : SoundHandler
      vendor_id       : [0][0][0][0]
  Stream #0:2[0x0]: Video: mjpeg (Baseline), yuvj420p(pc, bt470bg/unknown/unknown), 600x600 [SAR 1:1 DAR 1:1], 90k tbr, 90k tbn (attached pic)
At least one output file must be specified
)";

// Two pictures where only the second line states a frame rate: the rate is
// read from the first "Video:" line alone.
constexpr const char* kSecondLineRate = R"(Input #0, matroska,webm, from 'two_angles.mkv':
  Duration: 00:00:30.00, start: 0.000000, bitrate: 4500 kb/s
  Stream #0:0: Audio: pcm_s16le, 48000 Hz, 1 channels, s16, 768 kb/s (default)
  Stream #0:1: Video: ffv1 (FFV1 / 0x31564646), yuv420p, 640x360, SAR 1:1 DAR 16:9, 1k tbn (default)
  Stream #0:2: Video: h264 (High), yuv420p(progressive), 1920x1080, SAR 1:1 DAR 16:9, 30 fps, 30 tbr, 1k tbn
At least one output file must be specified
)";

// An uncompressed file: the size is followed by a comma, not a space.
constexpr const char* kRawVideo = R"(Input #0, nut, from 'raw.nut':
  Metadata:
    encoder         : Lavf59.27.100
  Duration: 00:00:00.96, start: 0.000000, bitrate: 36009 kb/s
  Stream #0:0: Video: rawvideo (RGB[24] / 0x18424752), rgb24, 320x180, SAR 1:1 DAR 16:9, 25 fps, 25 tbr, 51200 tbn
    Metadata:
      encoder         : Lavc59.37.100 rawvideo
At least one output file must be specified
)";

// ffmpeg's No such file or directory line maps to the shorter file not found.
constexpr const char* kMissing = "/media/show/missing.mp4: No such file or directory\n";

// Input that ffmpeg can't parse at all, with no Input or Stream lines.
constexpr const char* kTextFile = "notes.txt: Invalid data found when processing input\n";

// A complete description with a duration but no Video stream, which is still unreadable.
constexpr const char* kSoundOnly = R"(Guessed Channel Layout for Input Stream #0.0 : stereo
Input #0, wav, from 'tone.wav':
  Metadata:
    encoder         : Lavf59.27.100
  Duration: 00:00:01.00, bitrate: 1411 kb/s
  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, stereo, s16, 1411 kb/s
At least one output file must be specified
)";

// Error cases fill only the first three fields; the rest keep their zero defaults.
struct TextCase {
    const char* what;
    const char* text;
    const char* error;  // nullptr when the text describes a video
    int width = 0, height = 0;
    double fps = 0, duration = 0;
    bool hasAudio = false, mono = false;
};

TEST(ProbeText, ReadsEachDescription) {
    // Duration is read from HH:MM:SS.ss, so 00:01:02.50 gives 62.5 and 00:03:41.07 gives 221.07,
    // while N/A gives 0. The rate comes from fps when the first Video line has it (29.98 beats tbr
    // 29.97), else from tbr, else 0. A quarter turn, by rotate entry or display matrix, swaps
    // width and height; 180 does not. Only the first Video line counts, for both size and rate,
    // and 1 channels counts as mono.
    const std::vector<TextCase> cases = {
        {"29.97 fps and tbr, stereo", kCamera, nullptr, 1920, 1080, 29.97, 62.5, true, false},
        {"rotate entry of 90, mono", kRotateEntry, nullptr, 1080, 1920, 29.98, 12.43, true, true},
        {"display matrix of -90", kDisplayMatrix, nullptr, 1080, 1920, 25, 8, false, false},
        {"180 keeps the shape", kUpsideDown, nullptr, 1920, 1080, 25, 8, false, false},
        {"only tbr, duration N/A", kElementary, nullptr, 1920, 1080, 25, 0, false, false},
        {"no rate at all", kNoRate, nullptr, 1280, 720, 0, 0, true, false},
        {"picture then cover image", kCover, nullptr, 1280, 720, 24, 221.07, true, false},
        {"rate from the first video line only, 1 channels", kSecondLineRate, nullptr, 640, 360, 0, 30, true, true},
        {"size followed by a comma", kRawVideo, nullptr, 320, 180, 25, 0.96, false, false},
        {"missing file", kMissing, "file not found"},
        {"not a media file", kTextFile, kUnreadable},
        {"sound without picture", kSoundOnly, kUnreadable},
        {"nothing printed", "", kUnreadable},
        {"garbage", "\x01\x02 hello\nStream # Video: 1x1\n%%%%\n", kUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The path is given apart from the text, and Name is its last part.
        auto r = sw::parseProbeText(c.text, "/media/show/clip.mov");
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().msg, c.error);
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error().msg;
        EXPECT_EQ(r->Path, "/media/show/clip.mov");
        EXPECT_EQ(r->Name, "clip.mov");
        EXPECT_EQ(r->Width, c.width);
        EXPECT_EQ(r->Height, c.height);
        // Exact double comparison: 29.97 must come back as the same double the literal gives.
        EXPECT_DOUBLE_EQ(r->FPS, c.fps);
        EXPECT_DOUBLE_EQ(r->Duration, c.duration);
        // An Audio stream listed before the picture still counts, as in the two-angle text.
        EXPECT_EQ(r->HasAudio, c.hasAudio);
        EXPECT_EQ(r->Mono, c.mono);
    }
}

TEST(ProbeText, JsonLeavesOutMonoWhenFalse) {
    auto stereo = sw::parseProbeText(kCamera, "a/clip.mov");
    auto mono = sw::parseProbeText(kRotateEntry, "b/up.mov");
    ASSERT_TRUE(stereo && mono);
    // toJson writes mono only when it is true; the other keys appear in the order shown.
    EXPECT_EQ(sw::dumpJson(sw::toJson(*stereo)),
              R"({"path":"a/clip.mov","name":"clip.mov","width":1920,"height":1080,"fps":29.97,"duration":62.5,"hasAudio":true})");
    EXPECT_EQ(sw::dumpJson(sw::toJson(*mono)),
              R"({"path":"b/up.mov","name":"up.mov","width":1080,"height":1920,"fps":29.98,"duration":12.43,"hasAudio":true,"mono":true})");
}

// Fails when a child process has ended without being waited for.
void expectNoChildLeft() {
    int status = 0;
    // WNOHANG returns at once: 0 while children still run, -1 when none remain, or the pid of one
    // that ended without being reaped.
    pid_t p = ::waitpid(-1, &status, WNOHANG);
    EXPECT_LE(p, 0) << "child " << p << " was left unreaped";
}

void writeText(const std::string& path, const std::string& data) {
    // Binary mode keeps the bytes exactly as given.
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Small real files, made once per build tree.
std::string videoOnly() {
    // testsrc at 320x180 and 25 fps for 2 s, encoded to H.264 in yuv420p, with no sound track.
    return swtest::fixture("testcard_320x180_25fps_2s.mp4", {"-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=2", "-c:v",
                                                              "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// Separate names keep the mono and stereo fixtures apart.
std::string withSound(const std::string& name, const std::string& channels) {
    // 30000/1001 is the 29.97 rate; -ac sets 1 or 2 channels, and -shortest ends the file with the
    // shorter of picture and tone.
    return swtest::fixture(name, {"-f", "lavfi", "-i", "testsrc=s=320x180:r=30000/1001:d=2", "-f", "lavfi", "-i",
                                  "sine=f=440:d=2", "-ac", channels, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                  "yuv420p", "-c:a", "aac", "-shortest"});
}

// Expected values for a real file; the duration is checked separately, near 2 s for all of them.
struct FileCase {
    const char* what;
    std::string path;
    int width, height;
    double fps;
    bool hasAudio, mono;
};

TEST(ProbeFile, ReadsRealFiles) {
    // An upright copy: ffmpeg 5.1 turns the rotate entry into a display
    // matrix ("rotation of 90.00 degrees").
    const std::string rotated = swtest::fixture(
        "testcard_rotated_90.mp4", {"-i", videoOnly(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
    // The rotated copy keeps its 320x180 frames but reports 180x320, because its metadata turns it
    // a quarter.
    const std::vector<FileCase> cases = {
        {"no sound", videoOnly(), 320, 180, 25, false, false},
        {"mono sound", withSound("testcard_mono.mp4", "1"), 320, 180, 29.97, true, true},
        {"stereo sound", withSound("testcard_stereo.mp4", "2"), 320, 180, 29.97, true, false},
        {"rotated a quarter turn", rotated, 180, 320, 25, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Probe runs the given ffmpeg on the path; Path and Name come back as they do for
        // parseProbeText.
        auto r = sw::Probe(swtest::ffmpeg(), c.path);
        ASSERT_TRUE(r.has_value()) << r.error().msg;
        EXPECT_EQ(r->Path, c.path);
        EXPECT_EQ(r->Name, fs::path(c.path).filename().string());
        EXPECT_EQ(r->Width, c.width);
        EXPECT_EQ(r->Height, c.height);
        EXPECT_DOUBLE_EQ(r->FPS, c.fps);
        // The length is checked loosely, within 0.1 s either way of the 2 s asked for.
        EXPECT_NEAR(r->Duration, 2.0, 0.1);
        EXPECT_EQ(r->HasAudio, c.hasAudio);
        EXPECT_EQ(r->Mono, c.mono);
    }
    expectNoChildLeft();
}

TEST(ProbeFile, AwkwardFileNameProbesFine) {
    // Spaces, both quote marks, a dash and accented letters, in the folder
    // name as well as the file name: the path goes to ffmpeg untouched.
    const std::string dir = swtest::scratchDir() + "/Show files — été";
    fs::create_directories(dir);
    const std::string path = dir + "/it's a \"clip\" — é.mp4";
    // copy_file puts a separate copy of the shared fixture under the awkward name.
    fs::copy_file(videoOnly(), path);
    auto r = sw::Probe(swtest::ffmpeg(), path);
    ASSERT_TRUE(r.has_value()) << r.error().msg;
    EXPECT_EQ(r->Path, path);
    // Name keeps the quotes and accents exactly, with no escaping.
    EXPECT_EQ(r->Name, "it's a \"clip\" — é.mp4");
    EXPECT_EQ(r->Width, 320);
    EXPECT_EQ(r->Height, 180);
    EXPECT_DOUBLE_EQ(r->FPS, 25);
}

TEST(ProbeFile, BadInputsGiveTheUsersSentence) {
    const std::string dir = swtest::scratchDir();
    // Text given an .mp4 name; the name alone doesn't make ffmpeg read it as video.
    writeText(dir + "/notes.mp4", "These are not the frames you are looking for.\n");
    writeText(dir + "/empty.mp4", "");
    const std::string tone =
        swtest::fixture("tone_1s.wav", {"-f", "lavfi", "-i", "sine=f=440:d=1"});

    struct Case {
        const char* what;
        std::string path;
        const char* error;
    };
    // A file under a folder that doesn't exist reads as not found, while a folder itself is
    // unreadable rather than not found.
    const std::vector<Case> cases = {
        {"missing file", dir + "/nowhere/clip.mp4", "file not found"},
        {"text file", dir + "/notes.mp4", kUnreadable},
        {"empty file", dir + "/empty.mp4", kUnreadable},
        {"sound only", tone, kUnreadable},
        {"a folder", dir, kUnreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case goes through the real ffmpeg, so the sentences come from its actual messages.
        auto r = sw::Probe(swtest::ffmpeg(), c.path);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().msg, c.error);
    }
    expectNoChildLeft();
}

TEST(ProbeFile, UnrunnableFfmpegReadsAsUnreadableVideo) {
    const std::string dir = swtest::scratchDir();
    // A script that would describe a video, were it allowed to run.
    const std::string notExecutable = dir + "/ffmpeg";
    // With mode 0644 set below, the script can't be executed, so the Video line it holds is never
    // printed.
    writeText(notExecutable,
              "#!/bin/sh\necho 'Stream #0:0: Video: h264, yuv420p, 1920x1080 [SAR 1:1 DAR 16:9], 25 fps' >&2\n");
    ::chmod(notExecutable.c_str(), 0644);

    // Here neither a script without execute permission nor a missing program passes on its start
    // error, unlike runFFmpeg: both end as kUnreadable.
    for (const std::string& program : {notExecutable, dir + "/no-such-ffmpeg"}) {
        SCOPED_TRACE(program);
        auto r = sw::Probe(program, videoOnly());
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().msg, kUnreadable);
        // Each failed start is checked for leftover children at once, not just at the end.
        expectNoChildLeft();
    }
}

}  // namespace
