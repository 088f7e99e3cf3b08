// A popup description drawn by the game itself: the built `kumori --headless` is started on a fresh documents
// folder against a stand-in game server (on a free loopback port, for this one run) whose registration answer
// names the description as its remote popup; the game fetches it, builds it as it builds every remote popup, and
// its screenshot (640 x 1136) is the preview. Pictures the description names are fetched from where they point.
#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>

namespace kumori::server {

class PopupPreview {
public:
    // program: the game; empty: build/PRESET/src/kumori beside this server's build folder.
    explicit PopupPreview(std::string program = {});

    struct Result {
        std::optional<std::string> png;
        std::string error;  // when there is no picture
    };
    // description: the popup's elements, with {base} already made the game server's base URL.
    Result render(const nlohmann::json& description);

    const std::string& program() const { return program_; }

private:
    std::string program_;
    std::mutex mutex_;  // one game at a time
};

}  // namespace kumori::server
