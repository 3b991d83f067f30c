#pragma once
// The real executable started in its graphical mode for a test, with its
// own configuration folder, no browser, and a stand-in xdg-open that notes
// every URL it is asked to open.
#include <string>
#include <vector>

#include "core/process.h"

namespace swtest {

class RunningApp {
public:
    // Starts the program; extra environment entries are "K=V".
    RunningApp() : RunningApp(std::vector<std::string>{}) {}
    explicit RunningApp(std::vector<std::string> env, std::string configDir = {});
    ~RunningApp();

    bool started() const { return !url_.empty(); }
    const std::string& url() const { return url_; }  // http://127.0.0.1:PORT/?t=TOKEN
    const std::string& token() const { return token_; }
    int port() const { return port_; }
    const std::string& configDir() const { return config_; }
    const std::string& openedFile() const { return opened_; }  // where xdg-open notes URLs
    // Waits for the process to end by itself; gives its exit status or -1.
    int waitExit(int seconds);
    sw::Process& process() { return proc_; }
    const std::string& stderrText() const { return err_; }

private:
    sw::Process proc_;
    std::string url_, token_, config_, opened_, err_;
    int port_ = 0;
};

// A stand-in xdg-open in its own folder; gives the folder (to put first on
// PATH) and sets `log` to the file that collects the opened URLs.
std::string fakeOpener(std::string& log);

struct Reply {
    int status = 0;
    std::string body;
    std::string contentType;
};
// One request to 127.0.0.1:port (a fresh connection each time).
Reply request(int port, const std::string& method, const std::string& path, const std::string& body = "",
              const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace swtest
