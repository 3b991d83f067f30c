// Entry point: picks the mode from the arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "core/process.h"
#include "screens/screen.h"
#include "shell/cli.h"
#include "shell/server.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
    using namespace sw;
    std::vector<std::string> args(argv + 1, argv + argc);

    // --venues-json prints the preset table and exits before FFmpeg is looked for, so it works
    // where FFmpeg is missing.
    if (!args.empty() && args[0] == "--venues-json") {
        std::string text = venuesJson();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }

    ignoreSigpipe();
    (void)exePath();
    migrateConfig();
    auto ff = findFFmpeg();
    if (!ff) {
        stderrLog(ff.error().msg);
        return 1;
    }

    // --render starts the command line only when at least one word follows it; a lone --render
    // falls through to the page.
    if (args.size() >= 2 && args[0] == "--render")
        return runCLI(*ff, std::vector<std::string>(args.begin() + 1, args.end()));

    return runGUI(*ff);
}
