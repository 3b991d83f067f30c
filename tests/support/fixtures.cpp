#include "support/fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

#include "core/files.h"
#include "core/process.h"

namespace swtest {

namespace fs = std::filesystem;

std::string ffmpeg() {
    static std::string p = sw::lookPath("ffmpeg");
    if (p.empty()) {
        std::fprintf(stderr, "tests need ffmpeg on PATH\n");
        std::abort();
    }
    return p;
}

std::string stripwrightBin() { return SW_TEST_BIN; }

std::string fixture(const std::string& name, const std::vector<std::string>& args) {
    std::string key;
    for (auto& a : args) key += a + '\x1f';
    auto h = std::hash<std::string>{}(key);
    fs::create_directories(SW_FIXTURE_DIR);
    auto dot = name.rfind('.');
    std::string path = std::string(SW_FIXTURE_DIR) + "/" + name.substr(0, dot) + "-" +
                       std::to_string(h % 1000000007ULL) + name.substr(dot);
    if (sw::fileExists(path)) return path;
    // Made under a private name and renamed, so parallel test processes
    // never see a half-written file.
    std::string tmp = path + ".part" + std::to_string(::getpid()) + name.substr(dot);
    std::vector<std::string> full = {"-y", "-hide_banner", "-v", "error"};
    full.insert(full.end(), args.begin(), args.end());
    full.push_back(tmp);
    auto r = sw::runCapture({ffmpeg(), full, sw::Stdio::Null, sw::Stdio::Pipe, sw::Stdio::Stdout});
    if (!r || !r->ok) {
        std::fprintf(stderr, "making fixture %s failed: %s\n", name.c_str(), r ? r->out.c_str() : r.error().msg.c_str());
        std::abort();
    }
    fs::rename(tmp, path);
    return path;
}

namespace {
struct Scratch {
    std::string root;
    ~Scratch() {
        if (!root.empty()) {
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    }
};
}  // namespace

std::string scratchDir() {
    static Scratch s;
    static std::mutex mu;
    static int n = 0;
    std::lock_guard lock(mu);
    if (s.root.empty()) {
        std::string tmpl = sw::tempDirectory() + "/sw-test-XXXXXX";
        s.root = ::mkdtemp(tmpl.data());
    }
    std::string d = s.root + "/" + std::to_string(++n);
    fs::create_directories(d);
    return d;
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::pair<std::string, std::string>> saved;
    for (auto& kv : env) {
        auto eq = kv.find('=');
        std::string k = kv.substr(0, eq);
        const char* old = std::getenv(k.c_str());
        saved.emplace_back(k, old ? std::string("=") + old : std::string());
        ::setenv(k.c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    RunResult rr;
    auto r = sw::runCapture({program, args, sw::Stdio::Null, sw::Stdio::Pipe, sw::Stdio::Pipe});
    for (auto& [k, v] : saved) {
        if (v.empty()) ::unsetenv(k.c_str());
        else ::setenv(k.c_str(), v.c_str() + 1, 1);
    }
    if (!r) {
        rr.err = r.error().msg;
        return rr;
    }
    rr.code = r->code;
    rr.out = r->out;
    rr.err = r->err;
    return rr;
}

}  // namespace swtest
