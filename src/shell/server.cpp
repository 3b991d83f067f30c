#include "shell/server.h"

#include <httplib.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "build_info.h"
#include "core/text.h"
#include "media/ffmpeg_runner.h"
#include "platform/platform.h"
#include "shell/log.h"
#include "update/seams.h"

namespace sw {

namespace {

// Runs every connection on a thread of its own, so a browser's idle
// keep-alive connections or a request that waits on a dialog never hold up
// the others.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    // At the limit, enqueue blocks the accepting caller rather than starting more threads.
    static constexpr int kMax = 512;  // connections served at once

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mu_);
        // The slot is taken under the lock before the thread starts, so two callers woken together
        // cannot both pass the limit.
        cv_.wait(lock, [&] { return active_ < kMax; });
        ++active_;
        lock.unlock();
        // Detached, and it captures this; shutdown waits for every such thread to decrement
        // active_.
        std::thread([this, fn = std::move(fn)] {
            fn();
            std::lock_guard l(mu_);
            --active_;
            cv_.notify_all();
        }).detach();
    }

    // Returns only once every connection thread has finished its work.
    void shutdown() override {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return active_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int active_ = 0;
};

// Scans every byte with no early exit, so the time depends on length alone, not on where the first
// difference lies; unequal lengths fail at once.
bool constantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Text replies are marked no-store so no cache keeps them.
void plain(httplib::Response& res, int status, std::string_view text) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(text), "text/plain; charset=utf-8");
}

}  // namespace

struct Server::Routes {
    std::map<std::string, ApiHandler, std::less<>> api;
    std::map<std::string, RawHandler, std::less<>> raw;
};

Server::Server(App& app, ServerSettings settings)
    : app_(app), settings_(std::move(settings)), http_(std::make_unique<httplib::Server>()),
      routes_(std::make_unique<Routes>()) {
    // Flushes stdio buffers, then ends at once with _exit, which skips atexit handlers and static
    // destructors.
    if (!settings_.exit) settings_.exit = [](int status) {
        std::fflush(nullptr);
        ::_exit(status);
    };
    // The HTTP library builds its task queue from this factory.
    http_->new_task_queue = [] { return new ThreadPerConnection(); };
    // The port may be taken again at once after an earlier process ended,
    // but never shared with a program that listens on it now; children never
    // inherit the socket.
    http_->set_socket_options([this](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::fcntl(sock, F_SETFD, FD_CLOEXEC);
        // Records the socket so widenBacklog can raise its queue later; it stays -1 until a socket
        // passes through here.
        listenFd_ = sock;
    });
    // Request bodies over 16 MiB are refused.
    http_->set_payload_max_length(16 * 1024 * 1024);
    // Idle keep-alive connections close after 5 s, which frees their threads; a connection serves
    // at most 1000 requests.
    http_->set_keep_alive_timeout(5);
    http_->set_keep_alive_max_count(1000);
    // Replies go out in two writes (head, then body); without this the body
    // waits for the browser's delayed acknowledgement, some 40 ms a reply.
    http_->set_tcp_nodelay(true);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    // Every method reaches the same exact-path table.
    http_->Get(".*", handler);
    http_->Post(".*", handler);
    http_->Put(".*", handler);
    http_->Delete(".*", handler);
    http_->Options(".*", handler);
    http_->Patch(".*", handler);
}

Server::~Server() { stop(); }

// A restarted process makes 41 tries with 250 ms between them, waiting up to 10 s for the old
// process to free the port. Otherwise it makes one try. A port of 0, or every try failing, falls
// back to any free port.
Result<int> Server::listen() {
    if (settings_.port > 0) {
        int tries = settings_.restarted ? 41 : 1;
        for (int i = 0; i < tries; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (http_->bind_to_port("127.0.0.1", settings_.port)) {
                port_ = settings_.port;
                widenBacklog();
                return port_;
            }
        }
    }
    int port = http_->bind_to_any_port("127.0.0.1");
    // errno here is the one left by the failed bind.
    if (port <= 0) return failf("listen tcp 127.0.0.1:0: {}", errnoText(errno));
    port_ = port;
    widenBacklog();
    return port_;
}

// Calling listen again on the bound socket only raises its queue to 128; nothing happens when no
// socket was recorded.
void Server::widenBacklog() {
    // The HTTP library listens with a queue of 5; a browser opening several
    // connections at once, or a burst of reconnections, needs more.
    if (listenFd_ >= 0) ::listen(listenFd_, 128);
}

// Registering a path again replaces its handler. Connection threads read these maps without a
// lock, so every route must be in place before serve.
void Server::route(const std::string& path, ApiHandler h) { routes_->api[path] = std::move(h); }
void Server::routeRaw(const std::string& path, RawHandler h) { routes_->raw[path] = std::move(h); }

Status Server::serve() {
    // listen_after_bind also returns false after stop(); stopping_ tells that case apart from a
    // failure.
    if (!http_->listen_after_bind() && !stopping_) return fail("the local server stopped unexpectedly");
    return {};
}

void Server::stop() {
    {
        // Set under idleMu_ so the idle thread cannot check its predicate and then sleep past the
        // change.
        std::lock_guard lock(idleMu_);
        stopping_ = true;
    }
    idleCv_.notify_all();
    if (http_) http_->stop();
    // Skipped when stop runs on the idle thread itself, because a thread cannot join itself.
    if (idleThread_.joinable() && idleThread_.get_id() != std::this_thread::get_id()) idleThread_.join();
}

bool Server::authorized(const httplib::Request& req) const {
    std::string given = req.get_header_value("X-Token");
    // The page URL carries the token as ?t=, and the header takes precedence over it.
    if (given.empty()) given = req.get_param_value("t");
    return constantTimeEqual(given, app_.token);
}

void Server::writeJSON(httplib::Response& res, const Json& value) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(dumpJson(value) + "\n", "application/json");
}

void Server::dispatch(const httplib::Request& req, httplib::Response& res) {
    // Only pages addressed to this server by its loopback name may talk to
    // it: a foreign site that rebinds its own name to 127.0.0.1 sends its
    // own name as Host and is turned away.
    std::string host = req.get_header_value("Host");
    std::string port = std::to_string(port_);
    // Host must match exactly, port included; for example, "localhost" without ":47613" is
    // refused.
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
        plain(res, 403, "forbidden\n");
        return;
    }
    // Raw routes skip the token check and do not refresh lastSeen, so they do not count as
    // activity for the idle watch.
    if (auto it = routes_->raw.find(req.path); it != routes_->raw.end()) {
        it->second(req, res);
        return;
    }
    auto it = routes_->api.find(req.path);
    if (it == routes_->api.end()) {
        plain(res, 404, "404 page not found\n");
        return;
    }
    if (!authorized(req)) {
        plain(res, 403, "forbidden\n");
        return;
    }
    {
        std::lock_guard lock(app_.mu);
        // This stamp keeps the idle watch from ending the process while the page is making calls.
        app_.lastSeen = std::chrono::steady_clock::now();
    }
    ApiCall call{req.path, req.body, &req};
    Result<Json> reply = fail("internal error");
    try {
        reply = it->second(call);
    } catch (const std::exception& e) {
        // An exception becomes an error reply instead of escaping into the connection thread.
        reply = failf("internal error: {}", e.what());
    }
    if (!reply) {
        // The log drops the path's first five characters.
        logf("err", "{}: {}", req.path.substr(5), reply.error().msg);
        Json err = Json::object();
        err["error"] = reply.error().msg;
        writeJSON(res, err);
        // Set after writeJSON, so an error reply is {"error": msg} with status 400.
        res.status = 400;
        return;
    }
    writeJSON(res, *reply);
}

// With the defaults, the thread checks every 15 s and exits once no job runs and no API call has
// come for over 300 s. For example, if the page closes at 0 s, the process exits at the first
// check after 300 s.
void Server::startIdleWatch() {
    idleThread_ = std::thread([this] {
        while (true) {
            {
                std::unique_lock lock(idleMu_);
                // The predicate form returns true only when stopping_ is set; a timeout returns
                // false and leads to the idleness check.
                if (idleCv_.wait_for(lock, settings_.idleEvery, [&] { return stopping_.load(); })) return;
            }
            bool idle;
            {
                std::lock_guard lock(app_.mu);
                idle = !app_.job.Running && std::chrono::steady_clock::now() - app_.lastSeen > settings_.idleLimit;
            }
            // stopping_ is checked again because stop may have run while idleness was being
            // computed.
            if (idle && !stopping_) {
                stderrLog("page closed, exiting");
                settings_.exit(0);
                return;
            }
        }
    });
}

// Only a /hello reply whose App equals this build's name and whose URL is non-empty counts as a
// running instance. Any connection, read or parse failure gives nullopt.
std::optional<std::string> findRunningInstance(int port) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(std::chrono::seconds(2));
    cli.set_read_timeout(std::chrono::seconds(5));
    auto res = cli.Get("/hello");
    if (!res) return std::nullopt;
    auto j = parseJson(res->body);
    if (!j) return std::nullopt;
    std::string app, url;
    readString(*j, "App", app);
    readString(*j, "URL", url);
    if (app != build::appName || url.empty()) return std::nullopt;
    return url;
}

std::string newToken() {
    unsigned char bytes[16];
    // Relies on sodium_init having succeeded; runGUI calls it before this.
    randombytes_buf(bytes, sizeof bytes);
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// Accepts upper- and lower-case hex digits.
bool validRestartToken(std::string_view t) {
    if (t.size() != 32) return false;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

int runGUI(const FFmpegPaths& ff) {
    std::string restart;
    // The restart token is read and then cleared so child processes do not inherit it.
    if (const char* t = std::getenv("SW_RESTART_TOKEN")) restart = t;
    ::unsetenv("SW_RESTART_TOKEN");

    // A fresh launch may install a pending update and end, or open the running instance's page and
    // end, so a second launch reuses the first.
    if (restart.empty()) {
        if (installPendingUpdate()) return 0;
        if (auto url = findRunningInstance()) {
            platform::openBrowser(*url);
            return 0;
        }
    }

    App app;
    app.ffmpeg = ff.ffmpeg;
    app.ffmpegHap = ff.hap;
    ServerSettings settings;
    settings.restarted = !restart.empty();
    Server server(app, settings);
    auto port = server.listen();
    if (!port) {
        stderrLog(port.error().msg);
        return 1;
    }
    // Must succeed before newToken draws random bytes.
    if (sodium_init() < 0) {
        stderrLog("can't start the random number source");
        return 1;
    }
    // Keeping a valid restart token lets pages opened by the previous process, whose URLs carry
    // ?t=, keep working.
    app.token = validRestartToken(restart) ? restart : newToken();
    // The idle countdown starts from now, not from the clock's epoch.
    app.lastSeen = std::chrono::steady_clock::now();
    app.url = fmt::format("http://127.0.0.1:{}/?t={}", *port, app.token);
    registerRoutes(server);

    logf("info", bannerLine());
    // The previous version is reported once and then removed from the environment.
    if (const char* from = std::getenv("SW_UPDATED_FROM"); from && *from) {
        std::string previous = from;
        ::unsetenv("SW_UPDATED_FROM");
        logf("ok", "Updated from {} to {}", previous, build::appVersion);
        noteUpdatedFrom(previous);
    }
    notePendingUpdate();
    startFeedLoop();
    logf("info", "ffmpeg: {}", app.ffmpeg);
    if (app.ffmpegHap != app.ffmpeg) logf("info", "ffmpeg for HAP: {}", app.ffmpegHap);
    // The version probe runs detached so start-up does not wait for ffmpeg.
    std::thread([path = app.ffmpeg] { ffmpegVersion(path); }).detach();
    server.startIdleWatch();
    stderrLog(fmt::format("{} {} running at {} (ffmpeg: {}). {}", build::appName, build::appVersion, app.url,
                          app.ffmpeg, build::copyright));
    // A non-empty STRIPKIT_NO_BROWSER stops the browser from opening.
    if (const char* nb = std::getenv("STRIPKIT_NO_BROWSER"); !(nb && *nb)) platform::openBrowser(app.url);

    // Blocks here until the server is stopped or serving fails.
    if (auto served = server.serve(); !served) {
        stderrLog(served.error().msg);
        return 1;
    }
    return 0;
}

}  // namespace sw
