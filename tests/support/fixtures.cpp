/*
 * Helpers for the tests, all built on ffmpeg, ffprobe and /proc. They find ffmpeg, make lavfi
 * fixtures cached on disk, hand out numbered scratch folders under one temporary root, grab frames
 * and probe output, and run programs with extra environment. Fixture and scratch paths are stable
 * across calls: a fixture is keyed by its name and arguments, and the scratch root is made on
 * first use and removed when the process exits.
 */
#include "support/fixtures.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <mutex>

#include "core/files.h"
#include "core/process.h"

namespace swtest {

namespace fs = std::filesystem;

std::string ffmpeg() {
    // The lookup runs once, on the first call. If ffmpeg is missing, every later call aborts the
    // whole binary rather than failing test by test.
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
    // Each argument is ended with a unit separator byte, so {"a b"} and {"a", "b"} make different
    // keys and so different file names.
    for (auto& a : args) key += a + '\x1f';
    auto h = std::hash<std::string>{}(key);
    fs::create_directories(SW_FIXTURE_DIR);
    auto dot = name.rfind('.');
    // The argument hash goes into the file name, so changing a fixture's arguments makes a new
    // file instead of reusing one made from the old ones.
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
        // ffmpeg's output is printed when it ran and failed; the launcher's error message is
        // printed when it could not start.
        std::fprintf(stderr, "making fixture %s failed: %s\n", name.c_str(), r ? r->out.c_str() : r.error().msg.c_str());
        std::abort();
    }
    fs::rename(tmp, path);
    return path;
}

namespace {
// Deletes the whole scratch tree in its destructor. The error_code overload keeps a failed removal
// from throwing during static destruction.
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

// The mutex guards both the lazy creation of the root and the counter, so concurrent callers get
// distinct folders 1, 2, 3, … under the same root.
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

std::string ffprobeJson(const std::string& path) {
    std::string probe = sw::lookPath("ffprobe");
    auto r = sw::runCapture({probe, {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", path},
                             sw::Stdio::Null, sw::Stdio::Pipe, sw::Stdio::Null});
    // A failed run gives an empty string, which probeFile parses and, on a failed parse, turns
    // into a null Json.
    if (!r || !r->ok) return {};
    return r->out;
}

std::vector<unsigned char> grabRGB(const std::string& path, int width, int height, double seconds) {
    // "-ss" before "-i" seeks in the input, and "-frames:v 1" then takes the first frame at or
    // after that time.
    auto r = sw::runCapture({ffmpeg(),
                             {"-v", "error", "-nostdin", "-ss", std::to_string(seconds), "-i", path, "-frames:v", "1",
                              "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
                             sw::Stdio::Null, sw::Stdio::Pipe, sw::Stdio::Null});
    // Any size other than exactly width × height × 3 counts as failure. This catches a caller that
    // passes the wrong dimensions.
    if (!r || !r->ok || r->out.size() != size_t(width) * size_t(height) * 3) return {};
    return std::vector<unsigned char>(r->out.begin(), r->out.end());
}

Pixel pixelAt(const std::vector<unsigned char>& rgb, int width, int x, int y) {
    size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    // Out-of-range coordinates give -1 channels, so a pixel check fails instead of reading past
    // the buffer.
    if (i + 2 >= rgb.size()) return {-1, -1, -1};
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

bool hasChildren() {
    std::string self = std::to_string(::getpid());
    // Numeric /proc entries are process ids. The scan reads each one's stat file and compares its
    // parent id with this process.
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename().string();
        if (name.empty() || name[0] < '0' || name[0] > '9') continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the command name: state, then the parent's pid.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self) return true;
    }
    return false;
}

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::pair<std::string, std::string>> saved;
    for (auto& kv : env) {
        auto eq = kv.find('=');
        std::string k = kv.substr(0, eq);
        const char* old = std::getenv(k.c_str());
        // The old value is kept with a leading "=", so an empty entry means "was unset" and a
        // set-but-empty variable is restored as "".
        saved.emplace_back(k, old ? std::string("=") + old : std::string());
        ::setenv(k.c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    RunResult rr;
    auto r = sw::runCapture({program, args, sw::Stdio::Null, sw::Stdio::Pipe, sw::Stdio::Pipe});
    for (auto& [k, v] : saved) {
        if (v.empty()) ::unsetenv(k.c_str());
        else ::setenv(k.c_str(), v.c_str() + 1, 1);
    }
    // When the program cannot start, code stays -1 and err holds the launcher's message.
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
