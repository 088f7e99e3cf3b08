/*
 * Holds the process-wide state behind system information, lifecycle notices and URL opening, each
 * in one object created on first use. installDeviceId() reuses the id in its file or makes and
 * stores a new one. Lifecycle passes an event to the registered listeners, whose list lives in
 * this unit rather than in the class. UrlOpener filters an address by scheme, records it as opened
 * or refused, then spawns the command if spawning is on.
 */
#include "platform/system.hpp"

#include <algorithm>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <thread>
#include <utility>

#include "platform/callback_list.hpp"
#include "platform/files.hpp"

namespace platform {

SystemInfo& systemInfo() {
    static SystemInfo* info = new SystemInfo;  // outlives exit: destructors of others may still call in
    return *info;
}

bool usableDeviceId(const std::string& id) {
    if (id.empty() || id.size() > 128) return false;
    for (unsigned char c : id)
        if (!std::isalnum(c) && c != '.' && c != '_' && c != ':' && c != '-') return false;
    return true;
}

std::string installDeviceId(const std::string& file) {
    if (auto kept = readFile(file)) {
        // Trailing whitespace is trimmed so that an id saved with a final newline still passes.
        // Anything else unusable falls through to making a new id.
        std::string id = *kept;
        while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
        if (usableDeviceId(id)) return id;
    }
    unsigned char b[16];
    if (getentropy(b, sizeof b) != 0) {
        std::cerr << "kumori: no random bytes for a device id; the device id stays absent\n";
        return "";
    }
    // The masks keep the random low bits and set the UUID's fixed high bits: a byte 0xFF becomes
    // 0x4F here and 0xBF in b[8].
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // variant 1
    // 32 hex digits, 4 hyphens and the final null.
    char id[37];
    std::snprintf(id, sizeof id, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    if (!writeFileAtomic(file, id)) std::cerr << "kumori: cannot keep the device id in " << file << "\n";
    return id;
}

const char* lifecycleName(LifecycleType t) {
    switch (t) {
        case LifecycleType::Suspend:
            return "applicationSuspend";
        case LifecycleType::Resume:
            return "applicationResume";
        case LifecycleType::Exit:
            return "applicationExit";
        case LifecycleType::OpenUrl:
            return "applicationOpen";
    }
    return "";
}

namespace {
struct LifecycleState {
    CallbackList<std::function<void(const LifecycleEvent&)>> listeners;
    // Not set back by Lifecycle::reset(), so an id from before a reset cannot remove a listener
    // added after it.
    ListenerId nextId = 1;
};
LifecycleState& lifecycleState() {
    static LifecycleState* s = new LifecycleState;  // outlives exit: destructors of others may still call in
    return *s;
}
}  // namespace

Lifecycle& Lifecycle::get() {
    static Lifecycle* l = new Lifecycle;  // outlives exit: destructors of others may still call in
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
    static UrlOpener* u = new UrlOpener;  // outlives exit: destructors of others may still call in
    return *u;
}

const std::vector<std::string>& UrlOpener::defaultSchemes() {
    // The web, and what the game builds itself: LINE and Twitter posts, the stores.
    static const std::vector<std::string> schemes = {"http", "https", "line", "twitter", "market", "itms-apps"};
    return schemes;
}

void UrlOpener::setSchemes(const std::vector<std::string>& schemes) {
    schemes_.clear();
    // Adding ":" lets schemeOf() check and lower-case each entry: "HTTPS" becomes "https", while
    // "1x" becomes "" and is erased below. If no entry survives, the default list applies, so
    // schemes_ does not end up empty.
    for (const auto& s : schemes) schemes_.push_back(schemeOf(s + ":"));
    std::erase(schemes_, std::string());
    if (schemes_.empty()) schemes_ = defaultSchemes();
}

std::string UrlOpener::schemeOf(const std::string& url) {
    // RFC 3986: a letter, then letters, digits, "+", "-" or ".", up to the ":".
    const auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return "";
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Digits and signs count from the second character on, so "3a:" has no scheme. ASCII
        // ranges are spelled out, which keeps the result independent of the locale.
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return "";
        scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return scheme;
}

bool UrlOpener::openURL(const std::string& url) {
    if (url.empty()) return false;
    const std::string scheme = schemeOf(url);
    if (scheme.empty() || std::find(schemes_.begin(), schemes_.end(), scheme) == schemes_.end()) {
        refused_.push_back(url);
        return false;
    }
    // Recorded before the spawn, so opened() also holds URLs whose spawn failed or was switched
    // off.
    opened_.push_back(url);
    if (!spawn_) return true;
    // A leading "-" would be read as an option of the command, never a URL.
    if (url.front() == '-') return false;

    // The free function platform::launchUrl, not the Lifecycle member of that name.
    return launchUrl(command_, url);
}

// Leaving out command sets it back to "xdg-open"; an earlier custom command is not kept.
void UrlOpener::setSpawn(bool on, const std::string& command) {
    spawn_ = on;
    command_ = command;
}

void UrlOpener::reset() {
    opened_.clear();
    refused_.clear();
    schemes_ = defaultSchemes();
    spawn_ = false;
    command_ = "xdg-open";
}

}  // namespace platform
