// The executable of the macOS bundle. Finder starts a bundle's executable with "/" as its working
// directory, but Vellora Downloader finds its resources in data/ under its working directory: this
// changes to Contents/Resources (which holds data/) and starts the program in Contents/MacOS with the
// same arguments. On the command line (`download [--engine NAME] CODE DESTINATION`) a relative
// DESTINATION means the folder the user is in, so it is made absolute before the change of folder.
// Only finding its own path needs Apple's API (launcherpath_darwin.cpp); the rest is plain POSIX, so
// that it is compiled on every system.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#ifndef VELLORA_PROGRAM_FILE_NAME
#error "VELLORA_PROGRAM_FILE_NAME must name the program's executable"
#endif

#include "launcherpath.h"

namespace {

std::string parentOf(const std::string &path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Makes the DESTINATION of a download command absolute; `storage` holds the new text for execv.
void anchorDestination(int argc, char *argv[], std::string &storage)
{
    if (argc < 2 || std::strcmp(argv[1], "download") != 0)
        return;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return;
    int words = 1;   // "download" is the first, CODE the second, DESTINATION the third
    bool valueNext = false;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const char *arg = argv[i];
        if (valueNext) {
            valueNext = false;
        } else if (!optionsEnded && std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (!optionsEnded && std::strcmp(arg, "--engine") == 0) {
            valueNext = true;
        } else if (optionsEnded || std::strcmp(arg, "-") == 0 || arg[0] != '-') {
            if (++words == 3 && arg[0] != '/') {
                storage = std::string(cwd) + "/" + arg;
                argv[i] = &storage[0];
            }
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    std::string destination;
    anchorDestination(argc, argv, destination);
    const std::string self = ownPath();
    if (self.empty()) {
        std::fprintf(stderr, "vellora-launcher: cannot find its own location\n");
        return 1;
    }
    const std::string macosDir = parentOf(self);                 // .../Contents/MacOS
    const std::string resources = parentOf(macosDir) + "/Resources";
    const std::string program = macosDir + "/" VELLORA_PROGRAM_FILE_NAME;

    // Started elsewhere, the program still runs and says in a window which resource it misses.
    if (chdir(resources.c_str()) != 0)
        std::fprintf(stderr, "vellora-launcher: cannot change to %s: %s\n", resources.c_str(),
                     std::strerror(errno));

    argv[0] = const_cast<char *>(program.c_str());
    execv(program.c_str(), argv);
    std::fprintf(stderr, "vellora-launcher: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 1;
}
