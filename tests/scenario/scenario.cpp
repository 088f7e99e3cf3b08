/*
 * Runs a server process on a loopback port and plays the game program against it, inside one
 * scratch folder per test. SetUp makes the folder, picks the port and starts the server; TearDown
 * stops the server before the folder goes. The game runs in one of two ways: runGame hands it a
 * script file and reads its output once it has exited, while startGame returns a GameSession that
 * talks to it over two pipes, one command and one answer line at a time. Answers are parsed as
 * JSON, and those with a "scene" key are taken as states.
 */
#include "scenario.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace scenario {
namespace fs = std::filesystem;

namespace {

// Binding to port 0 lets the kernel pick a free port, which getsockname then reads back. The
// socket is closed before returning so that the server can bind the same number.
int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(s);
    return port;
}

bool canConnect(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Starts args[0], which must be a path since posix_spawn does not search PATH, with its three
// standard streams on files. The caller has to waitpid the returned pid; -1 means that nothing was
// started.
int spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err,
          const std::string& in = "/dev/null") {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

void ScenarioTest::SetUp() {
    char tmpl[] = "/tmp/kumori-scenario-XXXXXX";
    // mkdtemp writes the chosen name into tmpl, hence the writable array. If it fails, dir stays
    // empty and TearDown has nothing to remove.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    documents = dir + "/documents";
    fs::create_directories(documents);
    // Chosen once per test, so a server started again after stopServer has the same address.
    port = freePort();
    startServer();
}

void ScenarioTest::startServer() {
    ASSERT_LE(serverPid_, 0) << "the server runs already";
    // The shipped settings with the build's pictures, as ./run gives them.
    std::string text = slurp(KUMORI_SERVER_CONFIG);
    // 14 is the length of the marker. Each round searches from the start again, so the replacement
    // path must not contain the marker itself.
    for (size_t at; (at = text.find("@RESOURCE_DIR@")) != std::string::npos;)
        text.replace(at, 14, KUMORI_TEST_RESOURCE_DIR);
    nlohmann::json config = nlohmann::json::parse(text);
    editServerConfig(config);
    const std::string configPath = dir + "/server-config.json";
    std::ofstream(configPath) << config.dump(2);
    serverPid_ = spawn({KUMORI_SERVER_BIN, "--bind", "127.0.0.1", "--port", std::to_string(port), "--db",
                        dir + "/server.db", "--config", configPath},
                       dir + "/server.out", dir + "/server.err");
    ASSERT_GT(serverPid_, 0);
    // Up to 200 tries 25 ms apart give the server about five seconds to start listening.
    for (int i = 0; i < 200 && !canConnect(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(canConnect(port)) << slurp(dir + "/server.err");
}

// Waiting for the exit, not just signalling, means the old process has let go of the port and the
// database before startServer runs again. Does nothing when no server is up, so TearDown may
// follow a test's own stop.
void ScenarioTest::stopServer() {
    if (serverPid_ > 0) {
        kill(serverPid_, SIGTERM);
        int st = 0;
        waitpid(serverPid_, &st, 0);
        serverPid_ = -1;
    }
}

void ScenarioTest::TearDown() {
    stopServer();
    if (!dir.empty() && !HasFailure())
        fs::remove_all(dir);
    else if (!dir.empty())
        std::fprintf(stderr, "scenario files kept in %s\n", dir.c_str());
}

// Needs a record already saved: a missing or unparsable file fails the assertion and edit is not
// called.
void ScenarioTest::editPlayerRecord(const std::function<void(nlohmann::json&)>& edit) {
    const std::string path = documents + "/playerInfo.txt";
    nlohmann::json record = nlohmann::json::parse(slurp(path), nullptr, false);
    ASSERT_TRUE(record.is_object()) << path;
    edit(record);
    std::ofstream(path) << record.dump();
}

std::vector<nlohmann::json> states(const RunResult& r) {
    std::vector<nlohmann::json> out;
    for (const auto& l : r.lines)
        if (l.is_object() && l.contains("scene")) out.push_back(l);
    return out;
}

std::string ScenarioTest::serverUrl() const { return "http://127.0.0.1:" + std::to_string(port) + "/side/velmora/"; }

namespace {
// Counts runs over the whole process, not per test; distinct numbers keep one run's files from
// overwriting another's.
int runNo = 0;
}  // namespace

std::unique_ptr<GameSession> ScenarioTest::startGame(const std::vector<std::string>& flags) {
    ++runNo;
    std::vector<std::string> args = {KUMORI_BIN, "--headless", "--documents", documents,
                                     "--server", serverUrl(),  "--resources", KUMORI_TEST_RESOURCE_DIR};
    args.insert(args.end(), flags.begin(), flags.end());
    return std::make_unique<GameSession>(args, dir + "/run" + std::to_string(runNo) + ".err");
}

// If a pipe or the spawn fails, pid_ stays -1: running() is false and send() answers null.
GameSession::GameSession(const std::vector<std::string>& args, const std::string& errPath) : errPath_(errPath) {
    int toGame[2], fromGame[2];
    signal(SIGPIPE, SIG_IGN);  // a game that ended early is an error answer, not the end of the test
    // Close-on-exec: a server started later must not hold the game's input open.
    if (pipe2(toGame, O_CLOEXEC) != 0) return;
    if (pipe2(fromGame, O_CLOEXEC) != 0) {
        close(toGame[0]);
        close(toGame[1]);
        return;
    }
    int errFd = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Copies made by dup2 lack close-on-exec, so descriptors 0 and 1 survive into the game while
    // the originals do not.
    posix_spawn_file_actions_adddup2(&fa, toGame[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromGame[1], 1);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&fa, errFd, 2);
    for (int fd : {toGame[0], toGame[1], fromGame[0], fromGame[1], errFd})
        if (fd >= 0) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The game's ends must be closed here; while this process held the writing end of fromGame,
    // read would never report the end of the output.
    close(toGame[0]);
    close(fromGame[1]);
    if (errFd >= 0) close(errFd);
    in_ = toGame[1];
    out_ = fromGame[0];
    pid_ = pid;
}

GameSession::~GameSession() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        finish();
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
}

nlohmann::json GameSession::send(const std::string& command) {
    if (pid_ <= 0 || in_ < 0) return nullptr;
    const std::string line = command + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    // One deadline covers the whole answer, so output trickling in without a newline does not
    // extend it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pending_.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return nullptr;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return nullptr;
        char buf[65536];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return nullptr;
        pending_.append(buf, static_cast<size_t>(n));
    }
    const size_t nl = pending_.find('\n');
    const std::string answer = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    auto j = nlohmann::json::parse(answer, nullptr, false);
    return j.is_discarded() ? nlohmann::json(answer) : j;
}

// Closing the input comes first: a game still waiting for commands would otherwise not see their
// end, and waitpid would hang. A death by signal gives 128 plus its number, so SIGTERM (15) gives
// 143; a second call gives -1.
int GameSession::finish() {
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    if (pid_ <= 0) return -1;
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string GameSession::stderrText() const { return slurp(errPath_); }

RunResult ScenarioTest::runGame(const std::vector<std::string>& script, const std::vector<std::string>& flags) {
    ++runNo;
    std::string base = dir + "/run" + std::to_string(runNo);
    {
        // The inner block closes the file, so the whole script is written out before the game
        // starts.
        std::ofstream f(base + ".script");
        for (auto& l : script) f << l << "\n";
    }
    std::vector<std::string> args = {KUMORI_BIN, "--headless", "--script",  base + ".script", "--documents",
                                     documents,  "--server",   serverUrl(), "--resources",    KUMORI_TEST_RESOURCE_DIR};
    args.insert(args.end(), flags.begin(), flags.end());
    RunResult r;
    int pid = spawn(args, base + ".out", base + ".err");
    if (pid <= 0) return r;
    int st = 0;
    waitpid(pid, &st, 0);
    r.exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.stdoutText = slurp(base + ".out");
    std::istringstream out(r.stdoutText);
    std::string line;
    while (std::getline(out, line)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        // Lines that are not JSON are left out here but remain in stdoutText.
        if (!j.is_discarded()) r.lines.push_back(j);
    }
    r.stderrText = slurp(base + ".err");
    return r;
}

nlohmann::json lastState(const RunResult& r) {
    for (auto it = r.lines.rbegin(); it != r.lines.rend(); ++it)
        if (it->is_object() && it->contains("scene")) return *it;
    return nullptr;
}

}  // namespace scenario
