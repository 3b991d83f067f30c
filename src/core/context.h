#pragma once
// Cancellation shared by a piece of work and every child process it starts.
// Cancelling (from any thread) kills the bound processes; the waiting call
// then sees `cancelled()` and reports "cancelled".
#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace sw {

class Context {
public:
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    // Binds a process group: it is killed when the context is cancelled,
    // at once if it already is. Returns a ticket for `unbind`.
    int bind(pid_t pgid);
    void unbind(int ticket);

private:
    std::atomic<bool> cancelled_{false};
    std::mutex mu_;
    std::map<int, pid_t> groups_;
    int next_ = 1;
};

using ContextPtr = std::shared_ptr<Context>;
inline ContextPtr makeContext() { return std::make_shared<Context>(); }

}  // namespace sw
