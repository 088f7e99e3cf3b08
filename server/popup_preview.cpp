/*
 * Turns a popup description into PNG bytes by running the game against a small HTTP server inside
 * this process. render() makes a scratch folder, binds the server, runs it on a thread of its own,
 * then spawns the game with a script that takes one screenshot and quits. The handler answers the
 * game's registration with a link back to the same server, where the description is served. The
 * result holds either the screenshot's bytes or an error text, and destructors stop the server and
 * delete the folder on the way out.
 */
#include "popup_preview.hpp"

#include "http_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace kumori::server {

using nlohmann::json;

namespace {

constexpr const char* kScript =
    "wait-net 10\n"
    "wait 1500\n"
    "wait-net 10\n"
    "wait 1000\n"
    "screenshot @OUT@\n"
    "quit\n";
constexpr auto kDeadline = std::chrono::seconds(30);

// Goes up two levels from the running executable, so /b/p/server/x gives /b/p/src/kumori. If the
// link cannot be read the result is empty, which render() reports as a missing game.
std::string default_program() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (self.parent_path().parent_path() / "src" / "kumori").string();
}

HttpResponse json_of(const json& j) {
    HttpResponse res;
    res.content_type = "application/json; charset=utf-8";
    res.body = j.dump();
    return res;
}

// A folder of its own, removed with what the game left in it.
struct Scratch {
    std::filesystem::path path;
    Scratch() {
        // mkdtemp writes the chosen name over the six X's, so it needs a writable string.
        std::string t = (std::filesystem::temp_directory_path() / "kumori-preview-XXXXXX").string();
        if (!mkdtemp(t.data())) throw std::runtime_error("cannot make a folder for the preview");
        path = t;
    }
    ~Scratch() {
        // Passing an error code keeps remove_all from throwing a filesystem error out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

PopupPreview::PopupPreview(std::string program) : program_(program.empty() ? default_program() : std::move(program)) {}

PopupPreview::Result PopupPreview::render(const json& description) {
    if (program_.empty() || access(program_.c_str(), X_OK) != 0) {
        return {std::nullopt, "ゲームのプログラムが見つかりません（" + program_ + "）。ゲームをビルドしてください"};
    }
    // Taken after the program check, so a missing game is reported without waiting for a preview
    // in progress.
    std::lock_guard one_at_a_time(mutex_);
    Scratch scratch;
    const std::string base_path = "/side/velmora/";
    // The handler captures this by reference. bind() sets it before the serving thread starts, so
    // the links the handler builds carry the real port.
    int port = -1;
    // The stand-in server: every call succeeds, the registration brings the popup.
    HttpLimits limits;
    limits.io_threads = 1;
    HttpServer standin(
        limits,
        [&](const HttpRequest& req) {
            const std::string base = "http://127.0.0.1:" + std::to_string(port) + base_path;
            // A path outside the base gives an empty name and so falls through to the plain
            // success at the end.
            const std::string name = req.path.rfind(base_path, 0) == 0 ? req.path.substr(base_path.size()) : "";
            if (name == "popup/preview") return json_of(description);
            if (name == "user/register.php" || name == "user/init.php") {
                return json_of({{"result", "success"},
                                {"type", name == "user/register.php" ? "register" : "init"},
                                {"profile", {{"uid", "preview"}, {"token", "preview"}, {"item", 3}}},
                                {"remote_popup", base + "popup/preview"}});
            }
            if (name == "ads/init.php") {
                return json_of({{"result", "success"},
                                {"ads", json::array()},
                                {"ads_stage", 0},
                                {"interstitial_stage", 0},
                                {"ads_switch", "banner"},
                                {"hidden_wall", true},
                                {"share", json::object()}});
            }
            return json_of({{"result", "success"}});
        },
        [](int status, const std::string& reason) {
            HttpResponse res = json_of({{"result", false}, {"reason", reason}});
            res.status = status;
            return res;
        });
    // Port 0 lets the system pick a free port.
    port = standin.bind("127.0.0.1", 0);
    if (port <= 0) return {std::nullopt, "プレビュー用のポートが開けません"};
    std::thread serving([&standin] { standin.run(); });
    // Acts on each return from here on. The server is stopped first so that run() can end, then
    // the thread is joined, because destroying a joinable std::thread terminates the process.
    // Declared after the folder, the server and the thread, it is destroyed before them.
    struct Stop {
        HttpServer& s;
        std::thread& t;
        ~Stop() {
            s.stop();
            t.join();
        }
    } stop{standin, serving};

    const auto shot = scratch.path / "preview.png";
    const auto script = scratch.path / "preview.txt";
    std::filesystem::create_directories(scratch.path / "documents");
    {
        std::string text = kScript;
        text.replace(text.find("@OUT@"), 5, shot.string());
        std::ofstream(script) << text;
    }
    // argv points into these strings, so they must stay alive and unchanged until posix_spawn has
    // returned.
    const std::vector<std::string> args = {program_,      "--headless",
                                           "--script",    script.string(),
                                           "--documents", (scratch.path / "documents").string(),
                                           "--server",    "http://127.0.0.1:" + std::to_string(port) + base_path,
                                           "--screen",    "640x1136",
                                           "--device-id", "console-preview"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (scratch.path / "game.log").string();
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the opening of standard output: the actions run in the order they were added,
    // and this one sends errors to the same log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {std::nullopt, "ゲームを起動できません"};
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    int status = 0;
    // WNOHANG gives 0 while the game still runs, so this polls every 20 ms and ends once the child
    // has been reaped.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // The blocking wait reaps the killed child, which would otherwise remain as a zombie.
            waitpid(pid, &status, 0);
            return {std::nullopt, "ゲームが時間内に描き終えませんでした"};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The picture's presence decides success; without it the last 400 bytes of the game's log go
    // into the error.
    std::ifstream in(shot, std::ios::binary);
    if (!in) {
        std::ifstream l(log);
        std::stringstream ss;
        ss << l.rdbuf();
        std::string tail = ss.str();
        if (tail.size() > 400) tail = tail.substr(tail.size() - 400);
        return {std::nullopt, "ゲームが描けませんでした: " + tail};
    }
    std::stringstream png;
    png << in.rdbuf();
    return {png.str(), {}};
}

}  // namespace kumori::server
