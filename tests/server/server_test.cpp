// The server in this process, on a free port, with short idle limits and
// an exit that is only recorded.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "screens/saved.h"
#include "shell/log.h"
#include "shell/server.h"
#include "support/fixtures.h"
#include "support/running_app.h"

using namespace sw;
using swtest::request;
namespace fs = std::filesystem;

namespace {

// Runs the server inside the test process on a port the system picks, with the exit hook replaced
// so that a quit or an idle timeout only records a status. Both idle durations default to an hour,
// so ordinary tests never time out.
class LocalServer {
public:
    // XDG_CONFIG_HOME is set for the whole process, so the most recently built LocalServer decides
    // where saved files go.
    explicit LocalServer(std::chrono::milliseconds idleLimit = std::chrono::hours(1),
                         std::chrono::milliseconds idleEvery = std::chrono::hours(1)) {
        // Each server keeps its files in a folder of its own.
        configDir = swtest::scratchDir();
        ::setenv("XDG_CONFIG_HOME", configDir.c_str(), 1);
        // Both the plain and the HAP ffmpeg point at the test's own ffmpeg.
        app.ffmpeg = app.ffmpegHap = swtest::ffmpeg();
        app.token = newToken();
        ServerSettings s;
        // Port 0 asks the system for any free port. listen() returns the port actually bound, and
        // the URL is built from that.
        s.port = 0;
        s.idleLimit = idleLimit;
        s.idleEvery = idleEvery;
        // Swapping the exit for a recorder lets tests read the status from exited, where -1 means
        // no exit was asked for.
        s.exit = [this](int status) { exited = status; };
        server = std::make_unique<Server>(app, s);
        port = *server->listen();
        app.url = "http://127.0.0.1:" + std::to_string(port) + "/?t=" + app.token;
        // Routes are registered and the idle watch is started before serve() runs on its own
        // thread.
        registerRoutes(*server);
        server->startIdleWatch();
        // Once serve() starts, the constructor retries GET /hello up to 100 times, 20 ms apart
        // (about 2 s). A status of 0 means no answer yet.
        thread = std::thread([this] { (void)server->serve(); });
        // Wait until it answers.
        for (int i = 0; i < 100 && request(port, "GET", "/hello").status == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // stop() has to come before join(), because serve() on the other thread only returns once the
    // server is stopped.
    ~LocalServer() {
        server->stop();
        thread.join();
    }
    // Sends a POST that carries the right token in the X-Token header.
    swtest::Reply api(const std::string& path, const std::string& body = "{}") {
        return request(port, "POST", path, body, {{"X-Token", app.token}});
    }

    std::string configDir;
    App app;
    std::unique_ptr<Server> server;
    int port = 0;
    // Atomic because the exit hook runs on a server thread while the test thread reads the value.
    std::atomic<int> exited{-1};
    std::thread thread;
};

// Parses a reply body. A body that is not JSON records a non-fatal test failure and yields an
// empty Json, so the test can carry on.
Json json(const swtest::Reply& r) {
    auto j = parseJson(r.body);
    EXPECT_TRUE(j) << r.body;
    return j ? *j : Json();
}

// Builds a 2-second 320x180 clip at 25 fps with a stereo 440 Hz tone, so probes find both video
// and audio.
std::string clip() {
    return swtest::fixture("server_clip.mp4", {"-f", "lavfi", "-i", "testsrc=s=320x180:r=25:d=2", "-f", "lavfi", "-i",
                                               "sine=f=440:d=2", "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                               "yuv420p", "-c:a", "aac", "-shortest"});
}

}  // namespace

TEST(ServerApi, TokenHostAndRoutes) {
    LocalServer s;
    // The page and /hello need no token.
    auto page = request(s.port, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<title>Stripwright</title>"), std::string::npos);
    // /hello reports the app name and the full URL with its token, which is why the Host checks
    // below matter.
    auto hello = json(request(s.port, "GET", "/hello"));
    EXPECT_EQ(hello["App"], "Stripwright");
    EXPECT_EQ(hello["URL"], s.app.url);

    auto info = s.api("/api/info");
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.contentType, "application/json");
    EXPECT_EQ(info.body.back(), '\n');
    EXPECT_EQ(json(info)["version"], "1.5.0");
    EXPECT_EQ(json(info)["copyright"], "© 2026 Morlo");

    // The token may come as ?t=, but a header, when present, wins.
    EXPECT_EQ(request(s.port, "POST", "/api/info?t=" + s.app.token, "{}").status, 200);
    auto wrongHeader = request(s.port, "POST", "/api/info?t=" + s.app.token, "{}", {{"X-Token", "nope"}});
    EXPECT_EQ(wrongHeader.status, 403);
    EXPECT_EQ(wrongHeader.body, "forbidden\n");
    EXPECT_EQ(request(s.port, "POST", "/api/info", "{}").status, 403);
    // The token is compared whole: one extra character is refused.
    EXPECT_EQ(request(s.port, "POST", "/api/info", "{}", {{"X-Token", s.app.token + "0"}}).status, 403);

    // Exact paths only.
    auto slash = s.api("/api/info/");
    EXPECT_EQ(slash.status, 404);
    EXPECT_EQ(slash.body, "404 page not found\n");
    EXPECT_EQ(request(s.port, "GET", "/index.html").status, 404);

    // A page from another site that rebinds its name to this address sends
    // its own Host and learns nothing.
    for (const char* host : {"evil.example:" , "127.0.0.1:1", "localhost"}) {
        std::string h = host;
        if (h.back() == ':') h += std::to_string(s.port);
        auto r = request(s.port, "GET", "/hello", "", {{"Host", h}});
        EXPECT_EQ(r.status, 403) << h;
        EXPECT_EQ(r.body.find(s.app.token), std::string::npos);
    }
    // localhost with the server's own port is accepted just like the numeric address.
    EXPECT_EQ(request(s.port, "GET", "/hello", "", {{"Host", "localhost:" + std::to_string(s.port)}}).status, 200);
}

TEST(ServerApi, ErrorsAreJsonAndLogged) {
    LocalServer s;
    // Marks the current log position so that only lines written by these calls are examined.
    std::int64_t mark = activityLog().last();
    struct Case {
        std::string body, error;
    } cases[] = {
        {"", "unexpected end of JSON input"},
        {"{\"path\": \"\"}", "no file given"},
        {"{\"PATH\": \"  '\\\"/nonexistent/x.mov\\\"'  \"}", "can't find that file"},
    };
    // An empty body fails JSON parsing. An empty path is refused before any lookup. In the third
    // case the key is accepted as PATH, and the value's spaces and quotes are stripped before the
    // file is found missing.
    for (auto& c : cases) {
        auto r = s.api("/api/probe", c.body);
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.contentType, "application/json");
        // Each error is a JSON object with a single error field, a trailing newline and status
        // 400.
        EXPECT_EQ(r.body, dumpJson(Json{{"error", c.error}}) + "\n");
    }
    auto lines = activityLog().since(mark);
    ASSERT_FALSE(lines.empty());
    // The newest log line is the last case's error, tagged err and prefixed with the route name.
    EXPECT_EQ(lines.back().Kind, "err");
    EXPECT_EQ(lines.back().Text, "probe: can't find that file");
}

TEST(ServerApi, ProbeFindsQuotedPathsAndLogsWhatItFound) {
    LocalServer s;
    std::string dir = swtest::scratchDir();
    // The file name holds double quotes. The path is sent wrapped in single quotes, spaces and a
    // newline, yet the reply gives back the bare path.
    std::string path = dir + "/my \"ad\" clip.mp4";
    fs::copy_file(clip(), path);
    std::int64_t mark = activityLog().last();
    auto r = s.api("/api/probe", dumpJson(Json{{"path", "  '" + path + "'\n"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = json(r);
    EXPECT_EQ(j["info"]["path"], path);
    EXPECT_EQ(j["info"]["width"], 320);
    EXPECT_EQ(j["info"]["hasAudio"], true);
    // A stereo source leaves the mono key out of the reply entirely.
    EXPECT_EQ(j["info"].contains("mono"), false);
    EXPECT_TRUE(j["background"].get<std::string>().starts_with("#"));
    EXPECT_EQ(j["scroll"]["scrolling"], false);
    auto lines = activityLog().since(mark);
    ASSERT_GE(lines.size(), 2u);
    // The next-to-last log line names the loaded file. The last one sums up size, rate, length,
    // sound and background.
    EXPECT_EQ(lines[lines.size() - 2].Text, "Loaded my \"ad\" clip.mp4");
    EXPECT_TRUE(lines.back().Text.starts_with("320 × 180 · 25.000 fps · 2.00 s · with sound · background #"))
        << lines.back().Text;

    // A file ffmpeg cannot read is the probe's own message.
    std::ofstream(dir + "/notes.txt") << "hello";
    // A file that exists but is not video gets a different message from the missing-file one.
    EXPECT_EQ(json(s.api("/api/probe", dumpJson(Json{{"path", dir + "/notes.txt"}})))["error"],
              "this file doesn't look like a video ffmpeg can read");
}

TEST(ServerApi, Thumbnails) {
    LocalServer s;
    // The thumbnail is fetched by GET, so the token goes in the ?t= query and the clip path is
    // URL-encoded.
    std::string base = "/api/thumb?t=" + s.app.token + "&path=" + httplib::detail::encode_query_param(clip());
    auto first = request(s.port, "GET", base);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.contentType, "image/png");
    // An independent reader sees a PNG no higher than 160 px, width kept in proportion.
    std::string png = swtest::scratchDir() + "/thumb.png";
    std::ofstream(png, std::ios::binary) << first.body;
    auto probe = parseJson(swtest::ffprobeJson(png));
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["streams"][0]["codec_name"], "png");
    EXPECT_EQ((*probe)["streams"][0]["height"], 160);
    // The width keeps the source's 320x180 proportion: 320 × 160 / 180 = 284.4, which comes out as
    // 284.
    EXPECT_EQ((*probe)["streams"][0]["width"], 284);

    // at= picks a time inside the 2-second clip.
    EXPECT_EQ(request(s.port, "GET", base + "&at=1.50").status, 200);
    auto none = request(s.port, "GET", "/api/thumb?t=" + s.app.token + "&path=/nonexistent.mov");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.body, "no frame\n");
    // Without a token, the thumbnail route is refused like the API routes.
    EXPECT_EQ(request(s.port, "GET", "/api/thumb?path=/x").status, 403);
}

TEST(ServerApi, StatusCancelAndLog) {
    LocalServer s;
    Json st = json(s.api("/api/status"));
    EXPECT_EQ(st["running"], false);
    EXPECT_TRUE(st["outputs"].empty());
    EXPECT_GT(st["now"].get<std::int64_t>(), 1700000000000);
    // Cancel answers ok even when no job is running.
    EXPECT_EQ(json(s.api("/api/cancel"))["ok"], true);

    logf("info", "a line for the log");
    // since 0 returns every line so far, and last is the number of the newest line.
    Json log = json(s.api("/api/log", "{\"since\": 0}"));
    EXPECT_GE(log["last"].get<std::int64_t>(), 1);
    // Asking from the newest number gives null lines, not an empty list.
    Json later = json(s.api("/api/log", dumpJson(Json{{"since", log["last"]}})));
    EXPECT_TRUE(later["lines"].is_null());
}

TEST(ServerApi, IdleWatchEndsOnlyWithoutCallsOrJob) {
    using namespace std::chrono_literals;
    auto pause = [](auto d) { std::this_thread::sleep_for(d); };
    // Refused calls do not count as the page being there.
    LocalServer s(1000ms, 100ms);
    for (int i = 0; i < 25 && s.exited != 0; ++i) {
        request(s.port, "POST", "/api/status", "{}", {{"X-Token", "wrong"}});
        pause(100ms);
    }
    EXPECT_EQ(s.exited, 0);

    // A running job keeps it alive however long the page is gone.
    LocalServer busy(1000ms, 100ms);
    {
        // Running is set under the app's mutex, the same one that guards job for the server's
        // threads.
        std::lock_guard lock(busy.app.mu);
        busy.app.job.Running = true;
    }
    // 2.5 s is well past the 1 s limit, so exited staying at -1 shows that the running job held
    // off the exit.
    pause(2500ms);
    EXPECT_EQ(busy.exited, -1);

    // So does a page that keeps calling.
    LocalServer polled(1000ms, 100ms);
    // Accepted calls every 100 ms for 2.5 s keep the time since the last call far under the 1 s
    // limit.
    for (int i = 0; i < 25; ++i) {
        polled.api("/api/status");
        pause(100ms);
    }
    EXPECT_EQ(polled.exited, -1);
}

TEST(ServerApi, QuitAnswersThenEnds) {
    LocalServer s;
    std::atomic<bool> cancelled{false};
    // The cancel hook must already have run by the time the reply arrives.
    s.app.cancel = [&] { cancelled = true; };
    auto r = s.api("/api/quit");
    EXPECT_EQ(json(r)["ok"], true);
    EXPECT_TRUE(cancelled);
    // The process ends a moment after the reply went out.
    for (int i = 0; i < 50 && s.exited != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The test polls for up to 5 s, because the exit comes after the reply has gone out.
    EXPECT_EQ(s.exited, 0);
}

TEST(ServerApi, BadRequestsGetA4xxAndNoCrash) {
    LocalServer s;
    std::string garbage;
    // 4096 arbitrary bytes built by a fixed formula, so every run sends the same data.
    for (int i = 0; i < 4096; ++i) garbage += char((i * 7919) % 256);
    const char* paths[] = {"/api/info", "/api/probe", "/api/log", "/api/status", "/api/cancel", "/api/screens",
                           "/api/screens/save", "/api/reveal", "/api/thumb", "/nope"};
    for (const char* p : paths) {
        // Each path gets five bodies: garbage, a path of the wrong type, cut-off JSON, null and a
        // bare string. Any reply must be 200 or 4xx, never 5xx or a dropped connection.
        for (const std::string& body : {garbage, std::string("{\"path\": 12}"), std::string("[1,2"),
                                         std::string("null"), std::string("\"text\"")}) {
            auto r = s.api(p, body);
            EXPECT_TRUE(r.status == 200 || (r.status >= 400 && r.status < 500)) << p << " " << r.status;
        }
    }
    // Bodies beyond the limit are refused before any handler runs.
    auto huge = s.api("/api/screens/save", std::string(17 * 1024 * 1024, '['));
    // A 17 MiB body gets 413, so the size limit lies somewhere below that.
    EXPECT_EQ(huge.status, 413);
    // A later normal call shows the server survived everything above.
    EXPECT_EQ(json(s.api("/api/info"))["version"], "1.5.0");  // still serving
}

TEST(ServerApi, IdleConnectionsAndSlowCallsDoNotStarveOthers) {
    LocalServer s;
    // Added after the server started; each call holds its handler for 3 seconds.
    s.server->route("/api/slow", [](const ApiCall&) -> Result<Json> {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return Json::object();
    });
    // Many connections that say nothing, like a browser's spare keep-alives.
    std::vector<int> idle;
    // 40 connected sockets that never send a byte.
    for (int i = 0; i < 40; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(std::uint16_t(s.port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        idle.push_back(fd);
    }
    std::vector<std::thread> slow;
    // Four slow calls run at once. The 200 ms pause gives them time to reach the handler.
    for (int i = 0; i < 4; ++i) slow.emplace_back([&] { s.api("/api/slow"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.api("/api/status").status, 200);
    // The status call must answer in under 2 s, before any 3 s slow call ends. So neither the idle
    // sockets nor the busy handlers may hold it up.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    for (auto& t : slow) t.join();
    // The sockets are closed only after the slow calls have finished.
    for (int fd : idle) ::close(fd);
}

TEST(SavedScreens, RoundTripAndBadFiles) {
    LocalServer s;
    std::string cfg = s.configDir;
    std::string file = cfg + "/Stripwright/screens.json";

    Json fresh = json(s.api("/api/screens"));
    // With no file yet, saved is false and screens equals the 99 defaults.
    EXPECT_EQ(fresh["saved"], false);
    EXPECT_EQ(fresh["defaults"].size(), 99u);
    EXPECT_EQ(fresh["screens"], fresh["defaults"]);

    std::string body = R"({"screens":[{"venue":"","screen":"Custom","w":1408,"h":136,"on":true,"slot":2,"x":1}]})";
    // The saved file is pretty-printed with a two-space indent and keeps only venue, screen, w, h,
    // on and slot. The unknown x key is dropped.
    EXPECT_EQ(json(s.api("/api/screens/save", body))["ok"], true);
    EXPECT_EQ(*readFile(file),
              "{\n  \"screens\": [\n    {\n      \"venue\": \"\",\n      \"screen\": \"Custom\",\n      \"w\": 1408,\n"
              "      \"h\": 136,\n      \"on\": true,\n      \"slot\": 2\n    }\n  ]\n}");
    Json back = json(s.api("/api/screens"));
    EXPECT_EQ(back["saved"], true);
    EXPECT_EQ(back["screens"][0]["slot"], 2);
    EXPECT_EQ(back["defaults"].size(), 99u);

    // An empty body is refused and the file stays as it was.
    std::string before = *readFile(file);
    // An empty body is not JSON, so it gets 400 before anything is written.
    auto refused = s.api("/api/screens/save", "");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(*readFile(file), before);

    // null and an empty list both save as an empty list.
    for (const char* b : {R"({"screens":null})", R"({"screens":[]})", "{}"}) {
        // A body with no screens key at all, as in {}, also saves an empty list.
        EXPECT_EQ(json(s.api("/api/screens/save", b))["ok"], true);
        EXPECT_EQ(*readFile(file), "{\n  \"screens\": []\n}");
        Json empty = json(s.api("/api/screens"));
        EXPECT_EQ(empty["saved"], true);
        EXPECT_TRUE(empty["screens"].empty());
    }

    // A broken or list-less file reads as nothing saved.
    for (const char* content : {"{\"screens\": nul", "{\"screens\": null}", "{}", "[]"}) {
        // Writes the file directly. Cut-off JSON, null screens, no screens key and a bare list all
        // read back as nothing saved, with the 99 defaults.
        std::ofstream(file, std::ios::trunc) << content;
        Json r = json(s.api("/api/screens"));
        EXPECT_EQ(r["saved"], false) << content;
        EXPECT_EQ(r["screens"].size(), 99u) << content;
    }
}

TEST(SavedScreens, ConcurrentSavesNeverLeaveAPartialFile) {
    LocalServer s;
    std::string cfg = s.configDir;
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    // Reads the file as fast as it can while saves run. A read that finds the file but cannot
    // parse it counts as bad; a missing file is not counted.
    std::thread reader([&] {
        while (!done) {
            auto text = readFile(cfg + "/Stripwright/screens.json");
            if (text && !parseJson(*text)) ++badReads;
        }
    });
    std::vector<std::thread> writers;
    // Four writers save 15 times each, with lists of 50, 70, 90 and 110 entries, so the file's
    // size keeps changing between saves.
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 15; ++i) {
                Json list = Json::array();
                for (int k = 0; k < 50 + w * 20; ++k)
                    list.push_back(Json{{"venue", "V" + std::to_string(w)}, {"screen", "S"}, {"w", 1408 + k},
                                        {"h", 136}, {"on", true}});
                s.api("/api/screens/save", dumpJson(Json{{"screens", list}}));
            }
        });
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
    // No bad read means every read saw a complete file, never one still being written.
    EXPECT_EQ(badReads, 0);
    Json last = json(s.api("/api/screens"));
    EXPECT_EQ(last["saved"], true);
}
