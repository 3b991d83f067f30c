// The real executable in its graphical mode: one instance per user, the
// fixed port and its fallback, the restart token, quitting.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <cstring>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "support/fixtures.h"
#include "support/running_app.h"

using namespace swtest;

namespace {
// Tries up to 50 times, 100 ms apart, so about 5 seconds. If the file never becomes readable it
// returns an empty string, which makes the comparison with the URL fail instead of hang.
std::string opened(const std::string& file) {
    for (int i = 0; i < 50; ++i) {
        if (auto text = sw::readFile(file)) return *text;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}
// These tests need the fixed port for themselves; a copy of the program
// that a person runs on this machine would answer there instead.
bool portInUse() {
    // A successful connect to the fixed loopback port means some listener already holds it. The
    // socket is closed either way.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(47613);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool used = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return used;
}

// Used as the first step of each test, so a port already held by something else skips the test
// instead of failing it.
#define SKIP_IF_PORT_TAKEN() \
    if (portInUse()) GTEST_SKIP() << "port 47613 is in use by another program"

}  // namespace

TEST(Instance, SecondStartOpensTheFirstAndEnds) {
    SKIP_IF_PORT_TAKEN();
    RunningApp first;
    ASSERT_TRUE(first.started()) << first.stderrText();
    // The first instance takes the fixed port and a 32-character token.
    EXPECT_EQ(first.port(), 47613);
    EXPECT_EQ(first.token().size(), 32u);
    // Without STRIPKIT_NO_BROWSER the page is opened.
    EXPECT_EQ(opened(first.openedFile()), first.url() + "\n");

    // The second start finds the first on the fixed port and opens the first one's URL, so its
    // opened file holds the same line. It then exits with status 0 without starting a server of
    // its own.
    RunningApp second;
    EXPECT_FALSE(second.started());
    EXPECT_EQ(second.waitExit(10), 0);
    EXPECT_EQ(opened(second.openedFile()), first.url() + "\n");
    // The first one is untouched.
    auto r = request(first.port(), "POST", "/api/info", "{}", {{"X-Token", first.token()}});
    EXPECT_EQ(r.status, 200);
}

TEST(Instance, ForeignListenerMovesUsToAFreePort) {
    SKIP_IF_PORT_TAKEN();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(47613);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // SO_REUSEADDR lets this bind succeed even if a socket from an earlier test on the port is
    // still closing.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    // Answer every connection with something that is not this program.
    std::thread answer([fd] {
        // Only one connection is accepted, the app's check of the fixed port. The reply is a plain
        // 200 with body hello, which does not identify as this program, so the app must take
        // another port.
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) return;
        char buf[1024];
        (void)::read(c, buf, sizeof buf);
        const char* reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        (void)::write(c, reply, strlen(reply));
        ::close(c);
    });
    RunningApp app({"STRIPKIT_NO_BROWSER=1"});
    // Joined before the listener is closed, so the one accept has been answered first.
    answer.join();
    ::close(fd);
    ASSERT_TRUE(app.started()) << app.stderrText();
    EXPECT_NE(app.port(), 47613);
    EXPECT_EQ(request(app.port(), "GET", "/hello").status, 200);
    EXPECT_FALSE(sw::fileExists(app.openedFile()));  // STRIPKIT_NO_BROWSER keeps the browser closed
}

TEST(Instance, RestartTokenIsKeptOnlyWhenValid) {
    SKIP_IF_PORT_TAKEN();
    // 32 hex digits in mixed case are kept as given. A 16-digit token is too short and one with
    // non-hex letters is refused; in both cases a new 32-character token is made.
    struct Case {
        std::string given;
        bool kept;
    } cases[] = {{"0123456789abcdef0123456789ABCDEF", true},
                 {"0123456789abcdef", false},
                 {"zz23456789abcdef0123456789abcdef", false}};
    for (auto& c : cases) {
        RunningApp app({"SW_RESTART_TOKEN=" + c.given, "STRIPKIT_NO_BROWSER=1"});
        ASSERT_TRUE(app.started()) << app.stderrText();
        if (c.kept) EXPECT_EQ(app.token(), c.given);
        else EXPECT_NE(app.token(), c.given);
        EXPECT_EQ(app.token().size(), 32u);
        // The given token works in the X-Token header only when it was kept; a refused one gets
        // 403.
        auto r = request(app.port(), "POST", "/api/status", "{}", {{"X-Token", c.given}});
        EXPECT_EQ(r.status, c.kept ? 200 : 403);
    }
}

TEST(Instance, QuitEndsTheProcess) {
    SKIP_IF_PORT_TAKEN();
    RunningApp app({"STRIPKIT_NO_BROWSER=1"});
    ASSERT_TRUE(app.started()) << app.stderrText();
    auto r = request(app.port(), "POST", "/api/quit", "{}", {{"X-Token", app.token()}});
    EXPECT_EQ(r.status, 200);
    // The body is compared byte for byte, trailing newline included.
    EXPECT_EQ(r.body, "{\"ok\":true}\n");
    EXPECT_EQ(app.waitExit(5), 0);
}

TEST(Instance, StartUpIsLogged) {
    SKIP_IF_PORT_TAKEN();
    RunningApp app({"STRIPKIT_NO_BROWSER=1"});
    ASSERT_TRUE(app.started()) << app.stderrText();
    // The start-up line on stderr carries a date-time prefix, the URL with a 32-digit lowercase
    // hex token and a description of the ffmpeg in use.
    EXPECT_TRUE(std::regex_search(app.stderrText(),
                                  std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Stripwright 1\.5\.0 running at )"
                                             R"(http://127\.0\.0\.1:\d+/\?t=[0-9a-f]{32} \(ffmpeg: .+\)\. © 2026 Morlo)")))
        << app.stderrText();
    // Waits half a second so the log holds the start-up lines before it is read through the API.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto log = sw::parseJson(request(app.port(), "POST", "/api/log", "{}", {{"X-Token", app.token()}}).body);
    ASSERT_TRUE(log);
    auto& lines = (*log)["lines"];
    ASSERT_GE(lines.size(), 2u);
    // The first log entry is the banner line; the second names the ffmpeg that was found.
    EXPECT_EQ(lines[0]["s"], "Stripwright 1.5.0 on linux/amd64 · © 2026 Morlo");
    EXPECT_TRUE(lines[1]["s"].get<std::string>().starts_with("ffmpeg: "));
}
