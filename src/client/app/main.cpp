// The program's first moments. Loading the toolkit's libraries and reading
// the system's font configuration are the two largest costs before the first
// frame, and neither needs the other: this small launcher, which links only
// the font configuration library, reads it on a second thread while it loads
// the client module with the toolkit, then runs the client.
#include "kelvra_version.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {
using Run = int (*)(int, char **, void (*)());

// A joining thread: every return from main waits for it instead of ending
// the process with an abort.
std::jthread *fontConfiguration = nullptr;

void fontsReady()
{
    if (fontConfiguration && fontConfiguration->joinable())
        fontConfiguration->join();
}

// The folder of this executable.
std::string executableFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    const std::string executable(path, static_cast<std::size_t>(length));
    return executable.substr(0, executable.rfind('/'));
}

// The client module: beside the executable in a build, in <prefix>/lib/kelvra when installed.
void *loadClient(std::string *error)
{
    const std::string folder = executableFolder();
    for (const std::string &path :
         {folder + "/kelvra_client.so", folder + "/" KELVRA_MODULES_FROM_BINARY "/kelvra_client.so"}) {
        if (access(path.c_str(), F_OK) != 0)
            continue;
        if (void *module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL))
            return module;
        *error = dlerror();
        return nullptr;
    }
    *error = "kelvra_client.so is missing beside " + folder;
    return nullptr;
}
} // namespace

int main(int argc, char *argv[])
{
    // Answered before the toolkit loads, so it needs no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kelvra %s\n", KELVRA_VERSION);
        return 0;
    }
    // One malloc arena for all threads: the network thread's buffers for a
    // large reply are freed to the arena the interface thread allocates
    // from, instead of staying with an arena of their own (about 3 MB after
    // a month of appointments). The client's few threads hardly contend.
    mallopt(M_ARENA_MAX, 1);
    std::jthread fonts([] { FcInit(); });
    fontConfiguration = &fonts;
    std::string error;
    void *client = loadClient(&error);
    const auto run = client ? reinterpret_cast<Run>(dlsym(client, "kelvraRun")) : nullptr;
    if (!run) {
        std::fprintf(stderr, "kelvra: cannot load the client module: %s\n", client ? dlerror() : error.c_str());
        return 2;
    }
    return run(argc, argv, fontsReady);
}
