/*
 * Starts and supervises child programs. Process::start creates the requested pipes, builds
 * posix_spawn file actions and attributes that put the child in a new process group, and keeps
 * only the parent's pipe ends in the returned handle. When a Context is given, the child's pid is
 * bound to it until wait, which reaps in two steps so the pid stays valid while it is bound.
 * Moving or destroying a handle whose child is still running kills the group and reaps it. The
 * free functions add blocking read and write loops, a poll-based capture of both output streams, a
 * detached start and a PATH lookup.
 */
#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace sw {

namespace {

// Resets the slot to -1, so a second close of the same descriptor does nothing; this lets cleanup,
// closeIn and release run over the same fields.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct Pipe {
    int r = -1, w = -1;
    bool open() {
        int fds[2];
        // O_CLOEXEC keeps both ends out of every spawned program; the dup2 file action gives the
        // child its own copy at 0, 1 or 2, and that copy is without the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        r = fds[0];
        w = fds[1];
        return true;
    }
    void close() {
        closeFd(r);
        closeFd(w);
    }
};

}  // namespace

Result<Process> Process::start(const ProcessSpec& spec, Context* ctx) {
    // A child that stops reading must give the writer an error, not kill it.
    static std::once_flag sigpipe;
    std::call_once(sigpipe, ignoreSigpipe);
    // Checked before any pipe exists, so a refusal leaves nothing to close.
    if (ctx && ctx->cancelled()) return fail("cancelled");

    Pipe pin, pout, perr;
    auto cleanup = [&] {
        pin.close();
        pout.close();
        perr.close();
    };
    if ((spec.in == Stdio::Pipe && !pin.open()) || (spec.out == Stdio::Pipe && !pout.open()) ||
        (spec.err == Stdio::Pipe && !perr.open())) {
        // errno is saved before cleanup because its close calls may overwrite it; pipes opened
        // before the failing one are closed there.
        int e = errno;
        cleanup();
        return failf("can't make a pipe: {}", errnoText(e));
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in the order they are added, so standard output is redirected before
    // standard error; Stdio::Stdout then duplicates the child's new descriptor 1, joining standard
    // error to whatever output was given.
    auto setup = [&](Stdio mode, int target, int pipeEnd, int oflags) {
        switch (mode) {
            case Stdio::Null: posix_spawn_file_actions_addopen(&fa, target, "/dev/null", oflags, 0); break;
            case Stdio::Inherit: break;
            case Stdio::Pipe: posix_spawn_file_actions_adddup2(&fa, pipeEnd, target); break;
            case Stdio::Stdout: posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, target); break;
        }
    };
    setup(spec.in, STDIN_FILENO, pin.r, O_RDONLY);
    setup(spec.out, STDOUT_FILENO, pout.w, O_WRONLY);
    setup(spec.err, STDERR_FILENO, perr.w, O_WRONLY);
    // The child gets its three streams and nothing else: no listening socket,
    // no open connection and no other child's pipe.
#if defined(__GLIBC__)
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def, mask;
    sigemptyset(&def);
    // The parent ignores SIGPIPE and an ignored disposition survives exec, so the child gets the
    // default action back; the empty mask starts it with no blocked signals.
    sigaddset(&def, SIGPIPE);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setsigmask(&attr, &mask);
    // Group 0 makes the child the leader of a new group whose id equals its pid, which is the
    // group that kill's negative pid addresses.
    posix_spawnattr_setpgroup(&attr, 0);
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> argv;
    // argv[0] is the path itself; the pointers stay valid because spec outlives the spawn call.
    argv.push_back(const_cast<char*>(spec.path.c_str()));
    for (auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, spec.path.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number rather than setting errno, hence errnoText(rc).
    if (rc != 0) {
        cleanup();
        return failf("fork/exec {}: {}", spec.path, errnoText(rc));
    }

    Process p;
    p.pid_ = pid;
    // The parent drops the child's ends: if it kept the output write end, reads on the output pipe
    // would never reach end of stream.
    closeFd(pin.r);
    closeFd(pout.w);
    closeFd(perr.w);
    p.in_ = pin.w;
    p.out_ = pout.r;
    p.err_ = perr.r;
    if (ctx) {
        p.ctx_ = ctx;
        // The ticket from bind is what wait later passes to unbind.
        p.ticket_ = ctx->bind(pid);
    }
    return p;
}

Process::Process(Process&& o) noexcept { *this = std::move(o); }

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // A still-running child of this handle is killed and reaped before its fields are
        // overwritten; the source is left with pid -1 and no descriptors, so its destructor does
        // nothing.
        release();
        pid_ = o.pid_;
        in_ = o.in_;
        out_ = o.out_;
        err_ = o.err_;
        ctx_ = o.ctx_;
        ticket_ = o.ticket_;
        waited_ = o.waited_;
        exited_ = o.exited_;
        code_ = o.code_;
        o.pid_ = -1;
        o.in_ = o.out_ = o.err_ = -1;
        o.ctx_ = nullptr;
        o.ticket_ = 0;
    }
    return *this;
}

Process::~Process() { release(); }

void Process::release() {
    // Only a child not yet waited for is killed; after wait this just closes the descriptors that
    // remain.
    if (pid_ > 0 && !waited_) {
        kill();
        wait();
    }
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
    pid_ = -1;
}

void Process::closeIn() { closeFd(in_); }
void Process::closeOut() { closeFd(out_); }
void Process::closeErr() { closeFd(err_); }

void Process::kill() {
    // A negative pid sends SIGKILL to the whole group created in start.
    if (pid_ > 0 && !waited_) ::kill(-pid_, SIGKILL);
}

void Process::wait() {
    if (pid_ <= 0 || waited_) return;
    closeFd(in_);
    // Wait without reaping first, so the pid cannot be reused while the
    // context may still send it a kill.
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so its pid stays taken until unbind; the empty loop
    // bodies retry after EINTR.
    while (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    if (ctx_) ctx_->unbind(ticket_);
    ctx_ = nullptr;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    if (WIFEXITED(status)) {
        exited_ = true;
        code_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // Example: a child ended by SIGKILL (9) gets code 137, and exited_ stays false.
        code_ = 128 + WTERMSIG(status);
    }
}

size_t readFull(int fd, void* buf, size_t n) {
    size_t got = 0;
    auto* p = static_cast<char*>(buf);
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        // End of stream (0) or any error other than EINTR stops the loop, leaving got below n.
        if (r <= 0) break;
        got += size_t(r);
    }
    return got;
}

void drainFd(int fd) {
    char buf[65536];
    while (true) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
    }
}

bool writeFull(int fd, const void* buf, size_t n) {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // With SIGPIPE ignored, a write to a pipe whose reader has gone fails here instead of
        // ending the process.
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

Result<Captured> runCapture(ProcessSpec spec, Context* ctx) {
    auto started = Process::start(spec, ctx);
    if (!started) return std::unexpected(started.error());
    Process& p = *started;
    Captured c;
    struct pollfd fds[2];
    std::string* sinks[2];
    int n = 0;
    if (p.outFd() >= 0) {
        fds[n] = {p.outFd(), POLLIN, 0};
        sinks[n++] = &c.out;
    }
    if (p.errFd() >= 0) {
        fds[n] = {p.errFd(), POLLIN, 0};
        sinks[n++] = &c.err;
    }
    char buf[65536];
    int open = n;
    // Reading whichever pipe is ready keeps a child that fills its standard error pipe from
    // blocking while standard output is still open; with neither stream piped, n is 0 and the loop
    // is skipped.
    while (open > 0) {
        int r = ::poll(fds, nfds_t(n), -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            // A poll error other than EINTR stops collecting; the child is still waited for and
            // what was read is returned.
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            // A zero read (end of stream, reported as POLLHUP or POLLIN) or an error retires the
            // slot; poll ignores negative descriptors.
            if (got <= 0) {
                fds[i].fd = -1;
                --open;
            } else {
                sinks[i]->append(buf, size_t(got));
            }
        }
    }
    p.wait();
    c.ok = p.ok();
    c.code = p.exitCode();
    return c;
}

Status startDetached(const ProcessSpec& spec) {
    auto p = Process::start(spec);
    if (!p) return std::unexpected(p.error());
    // The handle moves into the thread, which owns it until the child ends and is reaped; with no
    // context, nothing can cancel it.
    std::thread([proc = std::move(*p)]() mutable { proc.wait(); }).detach();
    return {};
}

std::string lookPath(const std::string& name) {
    auto executable = [](const std::string& f) {
        struct stat st{};
        // A regular file with any of the three execute bits set counts.
        return ::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
    };
    // A name containing a slash is checked as given and PATH is not searched.
    if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
    const char* env = std::getenv("PATH");
    std::string path = env ? env : "";
    size_t start = 0;
    // An empty PATH element means the current directory: "/bin::/usr/bin" tries /bin/x, ./x and
    // /usr/bin/x. The <= visits the element after the last colon, so a trailing colon or an unset
    // PATH also tries ./x.
    while (start <= path.size()) {
        size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        std::string candidate = colon == start ? "./" + name : path.substr(start, colon - start) + "/" + name;
        if (executable(candidate)) return candidate;
        start = colon + 1;
    }
    return {};
}

void ignoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace sw
