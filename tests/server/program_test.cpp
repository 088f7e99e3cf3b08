// The kumori-server program: flags, the address it prints, a clean stop on SIGTERM.
#include "server_fixture.hpp"

#include "process.hpp"

#include <cstdio>
#include <fstream>
#include <regex>

namespace kumori::server::test {
namespace {

// The request goes out as soon as the line is read, so this relies on the program accepting
// connections by the time it prints its address.
TEST(Program, ServesOnThePortItPrintsAndStopsOnSigterm) {
    TempDir dir;
    const std::string db = (dir.path() / "k.db").string();
    // Port 0 leaves the choice to the system, so the printed line is the only way for the test to
    // learn the port.
    Spawned s = spawn(
        {KUMORI_SERVER_PROGRAM, "--bind", "127.0.0.1", "--port", "0", "--db", db, "--config", KUMORI_SERVER_CONFIG});
    // Blocks until a newline or the end of the output; a program that dies early gives a short or
    // empty line, and the match below fails.
    const std::string line = read_line(s.out);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(line, m, std::regex(R"(kumori-server: listening on http://127\.0\.0\.1:(\d+)/side/velmora/)")))
        << line;
    httplib::Client c("127.0.0.1", std::stoi(m[1]));
    auto res = c.Post("/side/velmora/user/register.php", app_body({{"app_ver", "1"}, {"platform", "Android"}}),
                      std::string("multipart/form-data; boundary=") + kBoundary);
    ASSERT_TRUE(res);
    EXPECT_EQ(nlohmann::json::parse(res->body)["profile"]["item"], 3);
    kill(s.pid, SIGTERM);
    // wait_exit gives -1 for a program ended by a signal, so 0 shows that SIGTERM was handled and
    // the program exited by itself.
    EXPECT_EQ(wait_exit(s.pid), 0);
    close(s.out);
    EXPECT_TRUE(std::filesystem::exists(db));
}

// The shipped settings name the picture in the resource folder: the build's res beside the program's
// folder unless --resources names another.
TEST(Program, ServesTheReviewPictureFromItsResourceFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "bin");
    const std::filesystem::path program = dir.path() / "bin" / "kumori-server";
    // The default resource folder depends on where the program lies, so a copy runs from bin and
    // finds res next to that folder, inside the temporary directory.
    std::filesystem::copy_file(KUMORI_SERVER_PROGRAM, program);
    // Both folders get a review.jpg under the same name but with different bytes, so the body
    // served tells which folder was used.
    auto picture = [&](const std::string& folder, const std::string& bytes) {
        std::filesystem::create_directories(dir.path() / folder / "Images");
        std::ofstream(dir.path() / folder / "Images" / "review.jpg", std::ios::binary) << bytes;
    };
    picture("res", "beside the program");
    picture("other", "named by the flag");

    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "beside the program"},
        {{"--resources", (dir.path() / "other").string()}, "named by the flag"},
    };
    // Both rounds use the same database file. The first process must be gone before the second
    // starts, since a process waits, without serving, while another one serves its SQLite file;
    // wait_exit at the end of the round ensures that.
    for (const auto& [flags, expected] : cases) {
        std::vector<std::string> args = {
            program.string(), "--port", "0", "--db", (dir.path() / "k.db").string(), "--config", KUMORI_SERVER_CONFIG};
        args.insert(args.end(), flags.begin(), flags.end());
        Spawned s = spawn(args);
        const std::string line = read_line(s.out);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(:(\d+)/side/velmora/)"))) << line;
        httplib::Client c("127.0.0.1", std::stoi(m[1]));
        for (const char* page :
             {"sc.php", "store.php", "line.php?line_message=x", "ads.php?slot=footer", "video.php?session=abc1234"}) {
            auto res = c.Get(std::string("/side/velmora/") + page);
            ASSERT_TRUE(res) << page;
            EXPECT_EQ(res->status, 200) << page;
        }
        auto res = c.Get("/side/velmora/assets/review.jpg");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << expected;
        EXPECT_EQ(res->body, expected);
        kill(s.pid, SIGTERM);
        EXPECT_EQ(wait_exit(s.pid), 0);
        close(s.out);
    }
}

TEST(Program, RefusesBadFlagsAndSettings) {
    TempDir dir;
    const std::string bad_config = (dir.path() / "bad.json").string();
    std::ofstream(bad_config) << "{ not json";
    const std::string db = (dir.path() / "k.db").string();
    // Mistakes on the command line end with 2: a port above 65535, a flag without its value, an
    // unknown flag. A settings file that cannot be parsed or does not exist ends with 1.
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"--port", "70000"}, 2},
        {{"--port"}, 2},
        {{"--frobnicate", "1"}, 2},
        {{"--port", "0", "--db", db, "--config", bad_config}, 1},
        {{"--port", "0", "--db", db, "--config", (dir.path() / "missing.json").string()}, 1},
    };
    for (const auto& [flags, code] : cases) {
        std::vector<std::string> args = {KUMORI_SERVER_PROGRAM};
        args.insert(args.end(), flags.begin(), flags.end());
        Spawned s = spawn(args);
        EXPECT_EQ(wait_exit(s.pid), code) << flags[0];
        close(s.out);
    }
}

}  // namespace
}  // namespace kumori::server::test
