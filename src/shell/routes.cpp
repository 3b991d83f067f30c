// The route table and the handlers that belong to the shell.
#include <httplib.h>

#include <thread>

#include <fmt/format.h>

#include "build_info.h"
#include "core/files.h"
#include "core/process.h"
#include "core/text.h"
#include "media/background.h"
#include "media/probe.h"
#include "media/scroll.h"
#include "platform/platform.h"
#include "screens/saved.h"
#include "shell/embedded.h"
#include "shell/log.h"
#include "shell/probe_path.h"
#include "shell/server.h"

namespace sw {

namespace {

Json okReply() {
    Json j = Json::object();
    j["ok"] = true;
    return j;
}

// The request body as a JSON object; the reader's error when it is none.
Result<Json> bodyObject(const ApiCall& call) {
    // A body that parses but is an array or a scalar is refused with its own message.
    auto j = parseJson(call.body);
    if (!j) return j;
    if (!j->is_object()) return fail("the request should be a JSON object");
    return j;
}

void noStore(httplib::Response& res) { res.set_header("Cache-Control", "no-store"); }

}  // namespace

// Registers every route on the server. The handlers capture app and server by reference, so both
// must outlive the serving. Raw routes set the response themselves.
void registerRoutes(Server& server) {
    App& app = server.app();

    // The page is sent with no-store, so a browser asks for it again each time.
    server.routeRaw("/", [](const httplib::Request&, httplib::Response& res) {
        noStore(res);
        auto page = embedded::indexPage();
        res.set_content(page.data(), page.size(), "text/html; charset=utf-8");
    });

    server.routeRaw("/hello", [&app](const httplib::Request&, httplib::Response& res) {
        Json j = Json::object();
        j["App"] = build::appName;
        j["URL"] = app.url;
        Server::writeJSON(res, j);
    });

    server.route("/api/info", [](const ApiCall&) -> Result<Json> {
        Json j = Json::object();
        j["copyright"] = build::copyright;
        j["fileManager"] = platform::fileManagerName();
        j["version"] = build::appVersion;
        return j;
    });

    server.route("/api/probe", [&app](const ApiCall& call) -> Result<Json> {
        auto body = bodyObject(call);
        if (!body) return body;
        std::string path;
        readString(*body, "path", path);
        return probePath(app.ffmpeg, path);
    });

    server.route("/api/pick", [&app](const ApiCall&) -> Result<Json> {
        auto picked = platform::pickFile();
        if (!picked) return std::unexpected(picked.error());
        // An empty path means the dialog closed without a choice, which replies {"cancelled":
        // true} instead of an error.
        if (picked->empty()) {
            Json j = Json::object();
            j["cancelled"] = true;
            return j;
        }
        return probePath(app.ffmpeg, *picked);
    });

    server.route("/api/reveal", [](const ApiCall& call) -> Result<Json> {
        auto body = bodyObject(call);
        if (!body) return body;
        std::string path;
        readString(*body, "path", path);
        if (auto r = platform::reveal(path); !r) return std::unexpected(r.error());
        return okReply();
    });

    server.routeRaw("/api/thumb", [&server, &app](const httplib::Request& req, httplib::Response& res) {
        if (!server.authorized(req)) {
            res.status = 403;
            res.set_content("forbidden\n", "text/plain; charset=utf-8");
            return;
        }
        // A missing or empty "at" seeks to 0.
        const std::string given = req.get_param_value("at");
        const std::string at = given.empty() ? std::string("0") : given;
        // -ss before -i seeks in the input. The scale keeps the aspect with an even width and a
        // height of at most 160, so small sources are not enlarged.
        auto r = runCapture({app.ffmpeg,
                             {"-hide_banner", "-nostdin", "-v", "error", "-ss", at, "-i", req.get_param_value("path"),
                              "-frames:v", "1", "-vf", "scale=-2:'min(160,ih)'", "-f", "image2pipe", "-c:v", "png",
                              "pipe:1"},
                             Stdio::Null, Stdio::Pipe, Stdio::Null});
        noStore(res);
        // A run that fails, is not ok or writes nothing answers 404.
        if (!r || !r->ok || r->out.empty()) {
            res.status = 404;
            res.set_content("no frame\n", "text/plain; charset=utf-8");
            return;
        }
        res.set_content(r->out, "image/png");
    });

    // The running job is cancelled under app.mu first. The exit waits 300 ms on a detached thread
    // so this reply can go out before the process ends.
    server.route("/api/quit", [&app, &server](const ApiCall&) -> Result<Json> {
        {
            std::lock_guard lock(app.mu);
            if (app.cancel) app.cancel();
        }
        std::thread([&server] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            server.exitProcess(0);
        }).detach();
        return okReply();
    });

    server.route("/api/log", [](const ApiCall& call) -> Result<Json> { return diagLog(call.body); });

    // The job is copied under the lock so the JSON is built after the lock is released; Now is
    // stamped on the copy only.
    server.route("/api/status", [&app](const ApiCall&) -> Result<Json> {
        JobState copy;
        {
            std::lock_guard lock(app.mu);
            copy = app.job;
        }
        copy.Now = nowMillis();
        return toJson(copy);
    });

    server.route("/api/cancel", [&app](const ApiCall&) -> Result<Json> {
        // app.mu is a plain mutex held while cancel runs, so cancel must not lock it itself.
        std::lock_guard lock(app.mu);
        if (app.cancel) app.cancel();
        return okReply();
    });

    server.route("/api/screens", [](const ApiCall&) -> Result<Json> { return getScreens(); });
    server.route("/api/screens/save", [](const ApiCall& call) -> Result<Json> { return saveScreens(call.body); });
}

}  // namespace sw
