// Desktop actions through the API, with stand-ins for the desktop's own
// programs on PATH.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "shell/log.h"
#include "shell/server.h"
#include "support/fixtures.h"
#include "support/running_app.h"

using namespace sw;
namespace fs = std::filesystem;

namespace {

// Runs the server in this process with PATH and DISPLAY set for the test.
struct DesktopServer {
    // PATH and DISPLAY are set before the server starts, so every program the server runs sees
    // them. A null display unsets DISPLAY, and WAYLAND_DISPLAY is always unset, so only DISPLAY
    // decides whether a display exists.
    explicit DesktopServer(const std::string& path, const char* display = ":99") {
        // Looked up while the normal PATH still applies; the test PATH may not contain ffmpeg.
        std::string ffmpeg = swtest::ffmpeg();  // found before PATH changes
        oldPath = std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
        if (display) ::setenv("DISPLAY", display, 1);
        else ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        app.ffmpeg = app.ffmpegHap = ffmpeg;
        app.token = newToken();
        ServerSettings s;
        // Port 0 lets listen pick a free port, which it returns.
        s.port = 0;
        // The exit callback does nothing, so nothing the server does can end the test process.
        s.exit = [](int) {};
        server = std::make_unique<Server>(app, s);
        port = *server->listen();
        registerRoutes(*server);
        // serve runs on its own thread until stop; its result is ignored.
        thread = std::thread([this] { (void)server->serve(); });
        // Waits at most 100 × 20 ms = 2 s until /hello answers with a non-zero status.
        for (int i = 0; i < 100 && swtest::request(port, "GET", "/hello").status == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // stop comes before join because the thread runs serve until it is stopped. Only PATH is
    // restored; DISPLAY is left as set.
    ~DesktopServer() {
        server->stop();
        thread.join();
        ::setenv("PATH", oldPath.c_str(), 1);
    }
    // POSTs with the X-Token header the server expects. The HTTP status goes to status when asked
    // for, and a body that is not JSON gives a default Json.
    Json api(const std::string& route, const std::string& body, int* status = nullptr) {
        auto r = swtest::request(port, "POST", route, body, {{"X-Token", app.token}});
        if (status) *status = r.status;
        auto j = parseJson(r.body);
        return j ? *j : Json();
    }
    std::string oldPath;
    App app;
    std::unique_ptr<Server> server;
    int port = 0;
    std::thread thread;
};

// Writes an executable /bin/sh script named name in dir; mode 0755 lets a PATH lookup run it.
std::string tool(const std::string& dir, const std::string& name, const std::string& body) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string clip() {
    return swtest::fixture("desktop_clip.mp4", {"-f", "lavfi", "-i", "testsrc=s=160x90:r=25:d=1", "-c:v", "libx264",
                                                "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

}  // namespace

TEST(Desktop, PickProbesTheChosenFileOrReportsCancel) {
    std::string bin = swtest::scratchDir();
    // The space and double quotes check that the chosen path reaches the answer unchanged.
    std::string chosen = swtest::scratchDir() + "/a \"quoted\" clip.mp4";
    fs::copy_file(clip(), chosen);
    // The script records its arguments in bin/args and prints the chosen path on stdout, which the
    // server probes.
    tool(bin, "zenity", "echo \"$@\" > " + bin + "/args\necho '" + chosen + "'");
    {
        DesktopServer s(bin + ":/usr/bin:/bin");
        Json r = s.api("/api/pick", "{}");
        EXPECT_EQ(r["info"]["path"], chosen);
        EXPECT_EQ(r["info"]["width"], 160);
        std::string args = *readFile(bin + "/args");
        EXPECT_NE(args.find("--file-selection"), std::string::npos);
        EXPECT_NE(args.find("Choose a video to tile"), std::string::npos);
        EXPECT_NE(args.find("*.mov"), std::string::npos);
    }
    // Exit status 1 with no output is taken as a cancel, not an error.
    tool(bin, "zenity", "exit 1");
    {
        DesktopServer s(bin + ":/usr/bin:/bin");
        // Marks the log so only entries from this request are checked.
        std::int64_t mark = activityLog().last();
        int status = 0;
        Json r = s.api("/api/pick", "", &status);  // the body is not read
        EXPECT_EQ(status, 200);
        EXPECT_EQ(r, Json::parse(R"({"cancelled": true})"));
        for (auto& l : activityLog().since(mark)) EXPECT_NE(l.Kind, "err") << l.Text;
    }
    // Any other failure is reported with the script's stderr text after "file dialog failed: ".
    tool(bin, "zenity", "echo 'Gtk-WARNING: cannot open display: :99' >&2\nexit 255");
    {
        DesktopServer s(bin + ":/usr/bin:/bin");
        Json r = s.api("/api/pick", "{}");
        EXPECT_EQ(r["error"], "file dialog failed: Gtk-WARNING: cannot open display: :99");
    }
}

TEST(Desktop, PickWithoutADialogProgramSaysToPasteThePath) {
    std::string empty = swtest::scratchDir();
    {
        // The only directory on PATH is empty, so no dialog program can be found, and the error
        // must tell the user to paste the path.
        DesktopServer s(empty);
        Json r = s.api("/api/pick", "{}");
        std::string e = r["error"];
        EXPECT_TRUE(e.starts_with("file dialog failed: ")) << e;
        EXPECT_NE(e.find("paste"), std::string::npos) << e;
    }
    {
        DesktopServer s(empty, nullptr);  // no display at all
        std::string e = s.api("/api/pick", "{}")["error"];
        EXPECT_TRUE(e.starts_with("file dialog failed: ")) << e;
    }
}

TEST(Desktop, RevealShowsTheFolderAndNeverOpensTheFile) {
    std::string bin = swtest::scratchDir();
    std::string file = swtest::scratchDir() + "/my clip.mp4";
    std::ofstream(file) << "x";
    // The file manager's service answers: it is asked to select the file.
    tool(bin, "dbus-send", "echo \"$@\" > " + bin + "/dbus");
    tool(bin, "xdg-open", "echo \"$@\" >> " + bin + "/opened");
    {
        DesktopServer s(bin + ":/usr/bin:/bin");
        EXPECT_EQ(s.api("/api/reveal", dumpJson(Json{{"path", file}}))["ok"], true);
        std::string call = *readFile(bin + "/dbus");
        EXPECT_NE(call.find("org.freedesktop.FileManager1.ShowItems"), std::string::npos);
        std::string uri = "file://" + fs::path(file).parent_path().string() + "/my%20clip.mp4";
        EXPECT_NE(call.find("array:string:" + uri), std::string::npos) << call;
        EXPECT_FALSE(fileExists(bin + "/opened"));
    }
    // No such service: the folder is opened, not the file.
    tool(bin, "dbus-send", "exit 1");
    {
        DesktopServer s(bin + ":/usr/bin:/bin");
        EXPECT_EQ(s.api("/api/reveal", dumpJson(Json{{"PATH", file}}))["ok"], true);
        std::string opened;
        // The folder open may finish after the answer, so the file is polled every 50 ms for up to
        // 2.5 s.
        for (int i = 0; i < 50 && opened.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            opened = readFile(bin + "/opened").value_or("");
        }
        EXPECT_EQ(opened, fs::path(file).parent_path().string() + "\n");
        // A path that does not exist still answers ok; an empty body is refused.
        EXPECT_EQ(s.api("/api/reveal", R"({"path": ""})")["ok"], true);
        int status = 0;
        // An empty body is not valid JSON: status 400 with the parser's message.
        Json r = s.api("/api/reveal", "", &status);
        EXPECT_EQ(status, 400);
        EXPECT_EQ(r["error"], "unexpected end of JSON input");
    }
}
