#include "platform/system.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/callback_list.hpp"

extern char** environ;

namespace platform {

SystemInfo& systemInfo() {
    static SystemInfo* info = new SystemInfo;   // outlives exit: destructors of others may still call in
    return *info;
}

const char* lifecycleName(LifecycleType t) {
    switch (t) {
        case LifecycleType::Suspend: return "applicationSuspend";
        case LifecycleType::Resume: return "applicationResume";
        case LifecycleType::Exit: return "applicationExit";
        case LifecycleType::OpenUrl: return "applicationOpen";
    }
    return "";
}

namespace {
struct LifecycleState {
    CallbackList<std::function<void(const LifecycleEvent&)>> listeners;
    ListenerId nextId = 1;
};
LifecycleState& lifecycleState() {
    static LifecycleState* s = new LifecycleState;   // outlives exit: destructors of others may still call in
    return *s;
}
}  // namespace

Lifecycle& Lifecycle::get() {
    static Lifecycle* l = new Lifecycle;   // outlives exit: destructors of others may still call in
    return *l;
}

ListenerId Lifecycle::addListener(std::function<void(const LifecycleEvent&)> fn) {
    auto& s = lifecycleState();
    ListenerId id = s.nextId++;
    s.listeners.add(id, std::move(fn));
    return id;
}

void Lifecycle::removeListener(ListenerId id) { lifecycleState().listeners.remove(id); }

// Listeners may add or remove listeners while a notice runs.
void Lifecycle::notify(const LifecycleEvent& e) { lifecycleState().listeners.call(e); }

void Lifecycle::reset() {
    lifecycleState().listeners.clear();
    launchUrl.reset();
}

UrlOpener& UrlOpener::get() {
    static UrlOpener* u = new UrlOpener;   // outlives exit: destructors of others may still call in
    return *u;
}

bool UrlOpener::openURL(const std::string& url) {
    if (url.empty()) return false;
    opened_.push_back(url);
    if (!spawn_) return true;
    // A leading "-" would be read as an option of the command, never a URL.
    if (url.front() == '-') return false;

    std::string cmd = command_;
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

void UrlOpener::setSpawn(bool on, const std::string& command) {
    spawn_ = on;
    command_ = command;
}

void UrlOpener::reset() {
    opened_.clear();
    spawn_ = false;
    command_ = "xdg-open";
}

}  // namespace platform
