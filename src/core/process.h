#pragma once
// Child processes: started from an argument list (never through a shell),
// in a process group of their own so a kill reaches everything they start,
// always waited for. A process still running when its handle goes away is
// killed and reaped.
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace sw {

enum class Stdio {
    Null,     // /dev/null
    Inherit,  // the parent's own stream
    Pipe,     // a pipe the parent reads or writes
    Stdout,   // standard error only: joined to standard output
};

struct ProcessSpec {
    std::string path;
    std::vector<std::string> args;  // without the program name
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Null;
    Stdio err = Stdio::Null;
};

class Process {
public:
    // Starts the child. A cancelled context refuses with "cancelled".
    static Result<Process> start(const ProcessSpec& spec, Context* ctx = nullptr);

    Process() = default;
    Process(Process&& o) noexcept;
    Process& operator=(Process&& o) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    int inFd() const { return in_; }
    int outFd() const { return out_; }
    int errFd() const { return err_; }
    void closeIn();
    void closeOut();
    void closeErr();

    // Waits for the end (once; later calls give the kept result). Closes
    // the stdin pipe first so a child reading it sees the end.
    void wait();
    // After wait: true when the child exited with status 0.
    bool ok() const { return waited_ && exited_ && code_ == 0; }
    // Exit code, or 128 + signal number when killed by a signal.
    int exitCode() const { return code_; }
    bool running() const { return pid_ > 0 && !waited_; }
    // Kills the whole process group (no wait).
    void kill();

private:
    void release();
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    Context* ctx_ = nullptr;
    int ticket_ = 0;
    bool waited_ = false, exited_ = false;
    int code_ = -1;
};

struct Captured {
    std::string out;  // standard output (with standard error when joined)
    std::string err;  // standard error when piped on its own
    bool ok = false;
    int code = -1;
};

// Runs to the end, collecting the piped streams (read concurrently so a full
// pipe never stalls the child). Only a failure to start is an error.
Result<Captured> runCapture(ProcessSpec spec, Context* ctx = nullptr);

// Reads up to n bytes, looping over short reads; gives the count read
// (less than n only at the end of the stream or on an error).
size_t readFull(int fd, void* buf, size_t n);
// Reads and discards everything until the end of the stream.
void drainFd(int fd);
// Writes all n bytes; false on an error such as a closed pipe.
bool writeFull(int fd, const void* buf, size_t n);

// Starts a program that goes on by itself; a background thread waits for it.
Status startDetached(const ProcessSpec& spec);

// Looks a program up on PATH; empty when not found.
std::string lookPath(const std::string& name);

// Call once at start: a write to a closed pipe gives an error, not a signal.
void ignoreSigpipe();

}  // namespace sw
