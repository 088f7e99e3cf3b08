// kumori-server --bind ADDR --port N --db FILE|URI --config FILE --resources DIR
// kumori-server admin add|list|remove ...
// kumori-server backup FILE [--db FILE]
#include "admin_cli.hpp"
#include "config.hpp"
#include "game_server.hpp"
#include "sqlite_storage.hpp"
#include "storage_factory.hpp"

#include <pthread.h>
#include <signal.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: kumori-server [--bind ADDR] [--port N] [--db FILE|URI] [--config FILE] [--resources DIR]\n"
    "  --bind ADDR    address to listen on (default 127.0.0.1)\n"
    "  --port N       port, 0 for any free one (default 8765)\n"
    "  --db FILE      SQLite database file, created when missing (default kumori.db)\n"
    "  --db URI       postgresql://USER@HOST:PORT/DB (or postgres://): a PostgreSQL database\n"
    "  --config FILE  JSON settings (default: the built-in ones)\n"
    "  --resources DIR  the pictures the server serves (default: the build's res, beside the program's folder)\n"
    "  --play DIR     serve the browser build in DIR under /play/\n"
    "  --admin-bind ADDR  address of the console /admin/ (default admin_bind, 127.0.0.1)\n"
    "  --admin-port N     its port, 0 for any free one (default admin_port, 0)\n"
    "  kumori-server admin ...  manages the console's accounts (kumori-server admin --help)\n"
    "       kumori-server backup FILE [--db FILE]\n"
    "  copies the SQLite database (default kumori.db) into FILE while servers keep using it\n"
    "SIGTERM or SIGINT: stop accepting, finish the calls in flight (shutdown_grace), exit 0; SIGHUP: reopen the\n"
    "request log file\n";

// Waits for the turn to serve an SQLite file another process serves; false when SIGINT or SIGTERM came first.
// The turn is waited for on a thread of its own, which says so with SIGUSR1 (blocked, as the others, in every
// thread): the main thread waits for whichever signal comes.
bool wait_for_turn(kumori::server::SqliteServingTurn& turn, sigset_t signals) {
    // The flag is shared between this function and the detached thread, because that thread can
    // still be running after the function has returned on SIGINT or SIGTERM.
    auto taken = std::make_shared<std::atomic<bool>>(false);
    const pid_t self = getpid();
    std::thread([&turn, taken, self] {
        // The order matters: the turn is taken first, then the flag is set, and only then is the
        // signal sent. Whoever wakes on this SIGUSR1 therefore finds the flag already true.
        turn.take();
        taken->store(true);
        kill(self, SIGUSR1);
    }).detach();
    // The set was passed by value, so SIGUSR1 is added to this copy only; main's own set, which
    // the stopper thread waits on later, stays without it.
    sigaddset(&signals, SIGUSR1);
    while (true) {
        int sig = 0;
        sigwait(&signals, &sig);
        if (sig == SIGINT || sig == SIGTERM) return false;
        // A SIGUSR1 sent by some other process finds the flag still false and the loop waits on.
        // SIGHUP is in the set too: it matches neither test and is dropped, as there is nothing to
        // reopen before serving.
        if (sig == SIGUSR1 && taken->load()) return true;
    }
}

// Answers the exit code: 0 when the copy was made, 1 when it failed, 2 for a wrong command line.
// Reading starts at argv[2], since argv[1] is the word backup itself.
int backup(int argc, char** argv) {
    std::string db = "kumori.db";
    std::string out;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // A trailing --db without a value fails this test, and as it begins with two dashes it
        // isn't taken for the output file either, so it ends in the error branch. A second file
        // name ends there too, because out is already set.
        if (arg == "--db" && i + 1 < argc) {
            db = argv[++i];
        } else if (out.empty() && arg.rfind("--", 0) != 0) {
            out = arg;
        } else {
            std::cerr << "kumori-server backup: unexpected " << arg << '\n' << kUsage;
            return 2;
        }
    }
    if (out.empty()) {
        std::cerr << "kumori-server backup: name the file to write\n" << kUsage;
        return 2;
    }
    // Checked before anything is opened: the copy below works on an SQLite file, so a URI must not
    // reach it as a file name.
    if (kumori::server::is_database_uri(db)) {
        std::cerr << "kumori-server backup: a PostgreSQL database is backed up with pg_dump (see docs/server.md)\n";
        return 2;
    }
    try {
        kumori::server::backup_sqlite(db, out);
    } catch (const std::exception& e) {
        std::cerr << "kumori-server backup: " << e.what() << '\n';
        return 1;
    }
    std::cout << "kumori-server: backed up " << db << " to " << out << std::endl;
    return 0;
}

// Accepts one to five decimal digits up to 65535, 0 included; signs and spaces are refused. The
// length limit keeps std::stoi within int, as the largest text is 99999. The port is written
// before the range check: 70000 is stored and then answered with false, so callers must not use it
// after a false.
bool parse_port(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    port = std::stoi(text);
    return port <= 65535;
}

// The build's res folder: the program is build/<preset>/server/kumori-server.
std::string default_resources() {
    // The error_code form reports a failure through ec instead of throwing, which matters because
    // main calls this for a mere default. For /src/build/release/server/kumori-server the two
    // parent steps give /src/build/release, and so /src/build/release/res.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "res";
    return (self.parent_path().parent_path() / "res").string();
}

}  // namespace

// The order of the steps carries the rules: subcommands leave first, signals are blocked before
// any thread starts, the storage opens before the server that uses it, an SQLite file's turn is
// held before a port is bound, and the stopper thread exists before run() blocks this one. Exit
// codes are 0 for a normal end, 1 for a failure and 2 for a wrong command line.
int main(int argc, char** argv) {
    std::string bind = "127.0.0.1";
    std::string db = "kumori.db";
    std::string config_path;
    std::string play_dir;
    std::string resources;
    int port = 8765;
    std::string admin_bind;
    // Means that no flag was given; 0 can't serve for that, since it asks for any free port.
    int admin_port = -1;

    if (argc > 1 && std::strcmp(argv[1], "admin") == 0) {
        return kumori::server::admin_command(std::vector<std::string>(argv + 2, argv + argc), std::cin, std::cout,
                                             std::cerr);
    }

    if (argc >= 2 && std::string(argv[1]) == "backup") return backup(argc, argv);

    // Apart from --help and -h, flags come in pairs, and each round consumes the flag and its
    // value. A repeated flag overwrites the earlier one.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        // Reached with the last argument and nothing after it: "--port" is told that it needs a
        // value, while "foo" is called unknown.
        if (i + 1 >= argc) {
            std::cerr << "kumori-server: " << arg << (arg.rfind("--", 0) == 0 ? " needs a value\n" : ": unknown\n")
                      << kUsage;
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--bind") {
            bind = value;
        } else if (arg == "--port") {
            if (!parse_port(value, port)) {
                std::cerr << "kumori-server: bad port " << value << '\n';
                return 2;
            }
        } else if (arg == "--db") {
            db = value;
        } else if (arg == "--config") {
            config_path = value;
        } else if (arg == "--play") {
            play_dir = value;
        } else if (arg == "--resources") {
            resources = value;
        } else if (arg == "--admin-bind") {
            admin_bind = value;
        } else if (arg == "--admin-port") {
            if (!parse_port(value, admin_port)) {
                std::cerr << "kumori-server: bad port " << value << '\n';
                return 2;
            }
        } else {
            std::cerr << "kumori-server: unknown flag " << arg << '\n' << kUsage;
            return 2;
        }
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server, SIGHUP by the same thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigset_t blocked = signals;
    sigaddset(&blocked, SIGUSR1);  // the serving turn's (see wait_for_turn)
    // New threads inherit the mask, so this has to come before anything that may start one. A
    // thread with one of these signals unblocked could receive it and end the process by the
    // default action, and sigwait needs them blocked as well.
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    // Without this, writing to a connection the peer has closed could end the whole process;
    // ignored, the write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);

    try {
        kumori::server::Config config =
            config_path.empty() ? kumori::server::Config::defaults() : kumori::server::Config::load_file(config_path);
        // From here on the command line is laid over the settings, so a flag wins over the file
        // and an absent flag leaves the file's value.
        config.resolve_resources(resources.empty() ? default_resources() : resources);
        if (!play_dir.empty()) config.play_dir = play_dir;
        if (!admin_bind.empty()) config.admin_bind = admin_bind;
        if (admin_port >= 0) config.admin_port = admin_port;
        // These three are copied out now because config is moved into the server below and must
        // not be read after that.
        const bool public_base = !config.public_base_url.empty();
        const std::string config_admin_bind = config.admin_bind;
        const int config_admin_port = config.admin_port;
        // Declared before the server, which is given a reference to it, so it is destroyed after
        // the server.
        std::unique_ptr<kumori::server::Storage> storage;
        try {
            storage = kumori::server::open_storage(db, config.database);
        } catch (const std::exception& e) {
            std::cerr << "kumori-server: cannot open the database " << kumori::server::printable_database(db) << ": "
                      << e.what() << '\n';
            return 1;
        }
        kumori::server::GameServer server(std::move(config), *storage);
        // One process serves an SQLite file at a time; another waits for its turn.
        std::unique_ptr<kumori::server::SqliteServingTurn> turn;
        // For a database URI the pointer stays null, and the stopper's callback tests for that.
        if (!kumori::server::is_database_uri(db)) {
            turn = std::make_unique<kumori::server::SqliteServingTurn>(db);
            if (!turn->try_take()) {
                std::cerr << "kumori-server: another kumori-server serves " << db
                          << "; this one waits and serves once that one stops (a restart in turn). Processes on one "
                             "SQLite file write no faster than one: to serve with several at once, give them a "
                             "PostgreSQL database (--db postgresql://USER@HOST/DB, see docs/server.md)"
                          << std::endl;
                // A signal during the wait is a normal end, hence 0; no port has been bound yet.
                if (!wait_for_turn(*turn, signals)) return 0;
                std::cerr << "kumori-server: the other process stopped; serving " << db << std::endl;
            }
        }
        // Differs from port when that is 0: bound is then the port really picked, which the line
        // printed below needs.
        const int bound = server.bind(bind, port);
        if (bound < 0) {
            std::cerr << "kumori-server: cannot listen on " << bind << ':' << port << '\n';
            return 1;
        }
        const int admin_bound = server.bind_admin(config_admin_bind, config_admin_port);
        if (admin_bound < 0) {
            std::cerr << "kumori-server: cannot listen on " << config_admin_bind << ':' << config_admin_port
                      << " for the console\n";
            return 1;
        }
        // A wildcard address is good for listening but no client can connect to it as written in a
        // link, hence the hint when no base URL was set.
        if (!public_base && (bind == "0.0.0.0" || bind == "::")) {
            std::cerr << "kumori-server: links point at " << server.base_url()
                      << "; set public_base_url to the address clients reach\n";
        }
        std::cout << "kumori-server: listening on http://" << bind << ':' << bound << kumori::server::kBasePath
                  << std::endl;
        std::cout << "kumori-server: console on http://" << config_admin_bind << ':' << admin_bound
                  << kumori::server::kAdminPath << std::endl;
        // The setting is in seconds and may have a fraction: 2.5 becomes 2500 milliseconds.
        const auto grace = std::chrono::milliseconds(static_cast<std::int64_t>(server.config().shutdown_grace * 1000));
        // Taking signals with sigwait in an ordinary thread, not in a handler, lets it lock, print
        // and call the server freely. It loops over SIGHUP and ends after the first SIGINT or
        // SIGTERM.
        std::thread stopper([&server, &turn, signals, grace] {
            while (true) {
                int sig = 0;
                sigwait(&signals, &sig);
                if (sig == SIGHUP) {
                    if (!server.reopen_log()) std::cerr << "kumori-server: cannot reopen the request log\n";
                    continue;
                }
                // The next process on the file may serve the moment this one stops listening.
                server.shutdown(grace, [&turn] {
                    if (turn) turn->let_go();
                });
                return;
            }
        });
        const bool ok = server.run();
        // Past here the writer finishes what is queued as the storage closes.
        if (!ok) {
            // Ended without a signal: wake the stopper thread (its sigwait takes it).
            // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread)
            pthread_kill(stopper.native_handle(), SIGTERM);
        }
        // Needed on both paths: destroying a thread that is still joinable terminates the program,
        // and this one uses server and turn by reference. After a signal it also waits here until
        // shutdown has returned.
        stopper.join();
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "kumori-server: " << e.what() << '\n';
        return 1;
    }
}
