/*
 * Tracks the process groups of running work under one mutex, so cancel() can SIGKILL each whole
 * group. A group bound after cancellation is killed immediately.
 */
#include "core/context.h"

#include <signal.h>

namespace sw {

void Context::cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    for (auto& [ticket, pgid] : groups_) ::kill(-pgid, SIGKILL);
}

int Context::bind(pid_t pgid) {
    std::lock_guard lock(mu_);
    if (cancelled_) ::kill(-pgid, SIGKILL);
    int t = next_++;
    groups_[t] = pgid;
    return t;
}

void Context::unbind(int ticket) {
    std::lock_guard lock(mu_);
    groups_.erase(ticket);
}

}  // namespace sw
