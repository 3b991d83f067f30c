/*
 * Starts the built application as a child process and talks to it over HTTP. Each run gets its own
 * config folder and a fake xdg-open placed first on PATH, so anything the app opens is written to
 * a log file. The constructor then reads the child's standard error until the start-up line gives
 * the page URL, port and token. The destructor kills and reaps the child; waitExit lets a test
 * watch for its own exit, and request sends one GET or POST to the port.
 */
#include "support/running_app.h"

#include <httplib.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "support/fixtures.h"

extern char** environ;

namespace swtest {

// Writes a shell script named xdg-open that appends its arguments to opened.txt, and makes it
// executable. Returns the folder that holds it, to be put at the front of PATH.
std::string fakeOpener(std::string& log) {
    std::string dir = scratchDir();
    log = dir + "/opened.txt";
    std::ofstream(dir + "/xdg-open") << "#!/bin/sh\necho \"$@\" >> " << log << "\n";
    ::chmod((dir + "/xdg-open").c_str(), 0755);
    return dir;
}

RunningApp::RunningApp(std::vector<std::string> env, std::string configDir) {
    config_ = configDir.empty() ? scratchDir() : configDir;
    std::string openerDir = fakeOpener(opened_);
    const char* path = std::getenv("PATH");
    // The child gets this process's environment with the test's changes.
    std::vector<std::string> saved;
    // These defaults go before the caller's entries. Since later setenv calls win, a test can
    // still override XDG_CONFIG_HOME or PATH.
    env.insert(env.begin(), {"XDG_CONFIG_HOME=" + config_, "PATH=" + openerDir + ":" + (path ? path : "")});
    // The optional tells an unset variable from one set to empty, so either is restored exactly.
    std::vector<std::pair<std::string, std::optional<std::string>>> restore;
    for (auto& kv : env) {
        auto eq = kv.find('=');
        std::string k = kv.substr(0, eq);
        const char* old = std::getenv(k.c_str());
        restore.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(k.c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    auto p = sw::Process::start({stripwrightBin(), {}, sw::Stdio::Null, sw::Stdio::Null, sw::Stdio::Pipe});
    // Restored right after the start, because the child has already taken its copy and the test
    // process should keep its own environment.
    for (auto& [k, v] : restore) {
        if (v) ::setenv(k.c_str(), v->c_str(), 1);
        else ::unsetenv(k.c_str());
    }
    // If the start fails, url_, port_ and token_ stay empty for the test to detect.
    if (!p) return;
    proc_ = std::move(*p);
    // The start-up line on standard error carries the page URL.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Captures the full URL, the port and a hex token. The trailing space keeps a token that has
    // only been read in part from matching.
    std::regex line(R"(running at (http://127\.0\.0\.1:(\d+)/\?t=([0-9a-fA-F]+)) )");
    while (std::chrono::steady_clock::now() < deadline) {
        struct pollfd pfd{proc_.errFd(), POLLIN, 0};
        // A 200 ms poll lets the deadline be checked again even while the child writes nothing.
        if (::poll(&pfd, 1, 200) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(proc_.errFd(), buf, sizeof buf);
        // End of file or a read error means the child closed standard error, so no start-up line
        // will come.
        if (n <= 0) break;
        err_.append(buf, size_t(n));
        std::smatch m;
        if (std::regex_search(err_, m, line)) {
            url_ = m[1];
            port_ = std::stoi(m[2]);
            token_ = m[3];
            break;
        }
    }
}

RunningApp::~RunningApp() {
    proc_.kill();
    proc_.wait();
}

int RunningApp::waitExit(int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Peek without reaping; the handle reaps it.
        siginfo_t info{};
        info.si_pid = 0;
        // WNOWAIT only peeks at an exited child without reaping it, leaving proc_.wait() to reap
        // it and record the exit code. si_pid stays 0 while the child is still running.
        if (::waitid(P_PID, id_t(proc_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
            proc_.wait();
            (void)status;
            return proc_.exitCode();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // -1 means the child was still running when the time ran out.
    return -1;
}

Reply request(int port, const std::string& method, const std::string& path, const std::string& body,
              const std::vector<std::pair<std::string, std::string>>& headers) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(std::chrono::seconds(5));
    cli.set_read_timeout(std::chrono::seconds(60));
    httplib::Headers h;
    for (auto& [k, v] : headers) h.emplace(k, v);
    // Any method other than "GET" is sent as a POST with a JSON body.
    httplib::Result res = method == "GET" ? cli.Get(path, h) : cli.Post(path, h, body, "application/json");
    Reply r;
    // When no connection was made, the Reply keeps its default values.
    if (!res) return r;
    r.status = res->status;
    r.body = res->body;
    r.contentType = res->get_header_value("Content-Type");
    return r;
}

}  // namespace swtest
