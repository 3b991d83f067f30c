#pragma once
// The graphical mode: a loopback web server for the page and its API.
#include <chrono>
#include <functional>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "shell/app.h"
#include "shell/startup.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace sw {

inline constexpr int kPort = 47613;

// What an API handler sees of its request.
struct ApiCall {
    std::string path;
    std::string body;
    const httplib::Request* raw = nullptr;
};
using ApiHandler = std::function<Result<Json>(const ApiCall&)>;
// Handlers that check the token themselves and write their own reply.
using RawHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct ServerSettings {
    int port = kPort;                             // the fixed port; 0 for any
    bool restarted = false;                       // retry the fixed port while an old process lets go
    std::chrono::milliseconds idleLimit{300000};  // no call for this long and no job: exit
    std::chrono::milliseconds idleEvery{15000};   // how often idleness is checked
    std::function<void(int)> exit;                // ends the process with a status
};

class Server {
public:
    Server(App& app, ServerSettings settings);
    ~Server();

    // Binds the listener: the port, else (after retries when restarted) any
    // free port. Gives the bound port.
    Result<int> listen();
    void route(const std::string& path, ApiHandler h);   // inside the API wrapper
    void routeRaw(const std::string& path, RawHandler h);  // own check or none
    // Serves until stopped; an error when serving fails.
    Status serve();
    void stop();
    void startIdleWatch();

    App& app() { return app_; }
    // Ends the process (or what the settings put in its place).
    void exitProcess(int status) { settings_.exit(status); }
    int port() const { return port_; }
    bool authorized(const httplib::Request& req) const;
    static void writeJSON(httplib::Response& res, const Json& value);

private:
    void dispatch(const httplib::Request& req, httplib::Response& res);
    void widenBacklog();
    int listenFd_ = -1;
    App& app_;
    ServerSettings settings_;
    std::unique_ptr<httplib::Server> http_;
    int port_ = 0;
    struct Routes;
    std::unique_ptr<Routes> routes_;
    std::atomic<bool> stopping_{false};
    std::mutex idleMu_;
    std::condition_variable idleCv_;
    std::thread idleThread_;
};

// Registers every route of this build on the server.
void registerRoutes(Server& server);

// Looks for a running instance on the fixed port; gives its page URL.
std::optional<std::string> findRunningInstance(int port = kPort);

// 16 random bytes as 32 lower-case hex digits.
std::string newToken();
// A restart token kept only when it is 32 hex digits (16 bytes).
bool validRestartToken(std::string_view t);

// Start-up of the graphical mode; gives the exit status.
int runGUI(const FFmpegPaths& ff);

}  // namespace sw
