/*
 * Memoises PlanSmart results per source file and output size under one mutex, keeping failures as
 * well as plans, so a repeated request neither re-analyses nor logs again. The lock is released
 * while planning, so two callers missing on the same key both plan and the later store overwrites
 * the earlier.
 */
#include "smart/plan_cache.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <tuple>

#include "shell/log.h"

namespace sw {

namespace {

struct SmartKey {
    std::string path;
    std::int64_t mod = 0;   // modification time, nanoseconds
    std::int64_t size = 0;  // bytes
    Size s;
    bool operator<(const SmartKey& o) const {
        return std::tie(path, mod, size, s.W, s.H) < std::tie(o.path, o.mod, o.size, o.s.W, o.s.H);
    }
};

struct SmartResult {
    SmartPlanPtr plan;
    std::optional<Error> err;
};

std::mutex cacheMu;
std::map<SmartKey, SmartResult> cache;

}  // namespace

Result<SmartPlanPtr> smartPlan(const std::string& ffmpeg, const VideoInfo& src, Size out) {
    // If stat fails, mod and size stay 0, so the key then rests on path and output size alone.
    SmartKey key{src.Path, 0, 0, out};
    struct stat st{};
    if (::stat(src.Path.c_str(), &st) == 0) {
        // Seconds and nanoseconds folded into one count, e.g. 3 s and 5 ns give 3000000005.
        key.mod = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        key.size = st.st_size;
    }
    {
        std::lock_guard lock(cacheMu);
        auto it = cache.find(key);
        if (it != cache.end()) {
            // A cached failure returns the same error again without retrying the analysis.
            if (it->second.err) return std::unexpected(*it->second.err);
            return it->second.plan;
        }
    }
    logf("step", "Analysing the design for smart extend to {} × {}…", out.W, out.H);
    auto planned = PlanSmart(ffmpeg, src, out);
    SmartResult result;
    if (planned) {
        result.plan = *planned;
        logf("info", "{} × {}: {}", out.W, out.H, result.plan->Describe());
    } else {
        result.err = planned.error();
        logf("warn", "Smart extend to {} × {} isn't possible: {}", out.W, out.H, planned.error().msg);
    }
    {
        std::lock_guard lock(cacheMu);
        // The whole map is dropped rather than trimmed: at 40 entries one more insert gives 41,
        // and the next insert clears first, so it never holds more than 41.
        if (cache.size() > 40) cache.clear();
        cache[key] = result;
    }
    return planned;
}

size_t smartCacheSize() {
    std::lock_guard lock(cacheMu);
    return cache.size();
}

}  // namespace sw
