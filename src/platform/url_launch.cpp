// Opening an address with the system: the command spawned with the address as
// its one argument, never through a shell.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/system.hpp"

extern char** environ;

namespace platform {

bool launchUrl(const std::string& command, const std::string& url) {
    std::string cmd = command;
    std::string arg = url;
    char* argv[] = {cmd.data(), arg.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, cmd.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    // Reap the child without blocking the frame loop.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace platform
