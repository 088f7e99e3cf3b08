#pragma once
// The headless driver: one command a line, one JSON line per command
// ({"ok":true,...} or {"ok":false,"error":"..."}).
//
//   `help` lists every command with its arguments and one line of help; the
//   commands are one table in driver.cpp.
//
// dump PATH picks one object: "root" or "overlay" followed by '/'-separated
// steps, each a child's name or its 0-based index ("root/0/title").
// Empty lines and lines starting with '#' are skipped without output.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/display.hpp"

namespace platform::driver {

// Sections of `state`: the services and the game add theirs under a key
// (a later call with the same key replaces the provider).
void addStateProvider(const std::string& key, std::function<nlohmann::json()> fn);
void removeStateProvider(const std::string& key);
nlohmann::json stateJson();

// One object and its children: type, name, text, picture path, bounds in
// content units, alpha, visibility, hit-testable.
nlohmann::json dumpJson(const DisplayObject& o);

class Driver {
public:
    // Runs one command; null for a line that is skipped.
    nlohmann::json execute(const std::string& line);
    bool quitRequested() const { return quit_; }
    // Every line of `in` until quit or end; returns 0 when every command
    // succeeded, 1 otherwise.
    int run(std::istream& in, std::ostream& out);

    // wait-net where the host's loop must not block (the browser), in steps.
    // beginNetWait is false for any other line; for wait-net it either starts
    // the wait or puts the answer for its bad words into `answer`. Then
    // stepNetWait, called again and again from the host's timer, delivers what
    // finished and gives the answer execute would have given once nothing is
    // in flight or the time is up, null while still waiting.
    bool beginNetWait(const std::string& line, nlohmann::json& answer);
    nlohmann::json stepNetWait();

private:
    struct NetWait {
        double seconds;
        std::chrono::steady_clock::time_point deadline;
    };
    bool quit_ = false;
    std::optional<NetWait> netWait_;
};

}  // namespace platform::driver
