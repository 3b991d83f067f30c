#pragma once
// Shared helpers of the side-by-side benchmarks: wall and CPU time of one
// measurement, medians over interleaved rounds, and child runs whose own
// resource usage (CPU time and peak memory of the whole process tree) is
// read back from wait4.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

inline double cpuOf(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return seconds(ru.ru_utime) + seconds(ru.ru_stime);
}

// One measurement: wall time, CPU time (user + system) of this process and
// of the children it waited for, and the peak resident memory of the
// largest process involved (0 when not known).
struct Sample {
    double wall = 0, selfCpu = 0, childCpu = 0;
    long peakKB = 0;
    double cpu() const { return selfCpu + childCpu; }
};

// Times fn in this process; children it starts and waits for count as
// child CPU.
inline Sample measure(const std::function<void()>& fn) {
    double self0 = cpuOf(RUSAGE_SELF), child0 = cpuOf(RUSAGE_CHILDREN);
    auto t0 = Clock::now();
    fn();
    auto t1 = Clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), cpuOf(RUSAGE_SELF) - self0,
            cpuOf(RUSAGE_CHILDREN) - child0, 0};
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Series {
    std::string name;
    std::vector<Sample> samples;
    double pick(double (*f)(const Sample&)) const {
        std::vector<double> v;
        for (auto& s : samples) v.push_back(f(s));
        return median(v);
    }
    double wall() const { return pick([](const Sample& s) { return s.wall; }); }
    double self() const { return pick([](const Sample& s) { return s.selfCpu; }); }
    double child() const { return pick([](const Sample& s) { return s.childCpu; }); }
    double cpu() const { return pick([](const Sample& s) { return s.cpu(); }); }
    double peakMB() const { return pick([](const Sample& s) { return double(s.peakKB) / 1024; }); }
    double maxPeakMB() const {
        long m = 0;
        for (auto& s : samples) m = std::max(m, s.peakKB);
        return double(m) / 1024;
    }
    double lastWall() const { return samples.empty() ? 0 : samples.back().wall; }
};

// The median of the per-round wall ratios x/y: the two runs of a round met
// much the same load.
inline double paired(const Series& x, const Series& y) {
    std::vector<double> v;
    for (size_t i = 0; i < x.samples.size() && i < y.samples.size(); ++i) v.push_back(x.samples[i].wall / y.samples[i].wall);
    return median(v);
}

// Wall ratio of the medians, paired ratio, and ratio of the median CPU
// times (ours plus the children's), which other load disturbs least.
inline void printRatio(const std::string& label, const Series& x, const Series& y) {
    fmt::print("{:<34} {:>8.3f} {:>8.3f} {:>8.3f}\n", label, x.wall() / y.wall(), paired(x, y), x.cpu() / y.cpu());
}

inline void printRatioHeader() { fmt::print("{:<34} {:>8} {:>8} {:>8}\n", "ratio", "wall", "paired", "cpu"); }

// A child process for one measurement: `body` runs in a forked copy of
// this process (exec a program there, or do the work in place) and its
// return value is the exit status. The sample's CPU and peak memory come
// from wait4, so they cover the child and every process it waited for,
// and nothing else that happened in this process before.
struct ChildResult {
    Sample sample;
    int status = -1;  // exit status, or 128 + signal
};

inline ChildResult runInChild(const std::function<int()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    auto t0 = Clock::now();
    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        int code = body();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
    int status = 0;
    rusage ru{};
    while (::wait4(pid, &status, 0, &ru) < 0) {
    }
    auto t1 = Clock::now();
    ChildResult r;
    r.sample.wall = std::chrono::duration<double>(t1 - t0).count();
    r.sample.childCpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    r.sample.peakKB = ru.ru_maxrss;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Replaces the forked child by a program. Standard input is /dev/null,
// standard output /dev/null, standard error appended to errPath (or
// /dev/null when empty). `env` entries ("NAME=value") are added.
[[noreturn]] inline void execProgram(const std::string& path, const std::vector<std::string>& args,
                                     const std::string& errPath = {},
                                     const std::vector<std::string>& env = {}) {
    int in = ::open("/dev/null", O_RDONLY), out = ::open("/dev/null", O_WRONLY);
    int err = errPath.empty() ? ::open("/dev/null", O_WRONLY)
                              : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(path.c_str(), argv.data());
    ::_exit(127);
}

inline ChildResult runProgram(const std::string& path, const std::vector<std::string>& args,
                              const std::string& errPath = {}, const std::vector<std::string>& env = {}) {
    return runInChild([&]() -> int { execProgram(path, args, errPath, env); });
}

}  // namespace bench
