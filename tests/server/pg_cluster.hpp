// A PostgreSQL cluster of its own for a test: made with Debian's initdb in a temporary folder, reached only
// through a unix socket in that folder, stopped and removed after. As root the cluster runs as nobody.
#pragma once

#include "process.hpp"
#include "server_fixture.hpp"

#include <pwd.h>

#include <pqxx/pqxx>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kumori::server::test {

class PgCluster {
public:
    // The folder of initdb and pg_ctl (the newest installed), or empty when PostgreSQL is not installed.
    static std::string bin_dir() {
        std::string best;
        int best_version = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            const int version = std::atoi(e.path().filename().c_str());
            const auto bin = e.path() / "bin";
            if (version > best_version && std::filesystem::exists(bin / "initdb") &&
                std::filesystem::exists(bin / "pg_ctl")) {
                best = bin.string();
                best_version = version;
            }
        }
        return best;
    }

    // Roles: kumori (trusted, owns the database "kumori") and player (password "s3cret-pa55", scram).
    static constexpr const char* kPassword = "s3cret-pa55";

    PgCluster() : bin_(bin_dir()) {
        if (bin_.empty()) throw std::runtime_error("PostgreSQL binaries not found");
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("nobody");
            if (!pw) throw std::runtime_error("no user nobody to run PostgreSQL as");
            if (chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
            as_user_ = {"/usr/sbin/runuser", "-u", "nobody", "--"};
        }
        run({bin_ + "/initdb", "-D", data(), "-U", "kumori", "-A", "trust", "-E", "UTF8", "--no-sync",
             "--no-instructions"});
        // Every role but kumori signs in with its password.
        std::ofstream(data() + "/pg_hba.conf") << "local all kumori trust\nlocal all all scram-sha-256\n";
        start();
        pqxx::connection admin(uri("postgres"));
        pqxx::nontransaction tx(admin);
        tx.exec("CREATE DATABASE kumori");
        tx.exec(std::string("CREATE ROLE player LOGIN PASSWORD '") + kPassword + "'");
        tx.exec("GRANT ALL ON DATABASE kumori TO player");
        tx.exec("ALTER DATABASE kumori OWNER TO player");
    }

    ~PgCluster() {
        if (running_) stop(true);
    }

    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    void start() {
        run({bin_ + "/pg_ctl", "-D", data(), "-l", (dir_.path() / "log").string(), "-w", "-t", "30", "-o",
             "-c listen_addresses='' -k " + dir_.path().string() +
                 " -p 5432 -c fsync=off -c max_connections=300 -c shared_buffers=32MB",
             "start"});
        running_ = true;
    }

    // Immediate: the server stops at once, as in a crash, and recovers from its log at the next start.
    void stop(bool immediate) {
        run({bin_ + "/pg_ctl", "-D", data(), "-m", immediate ? "immediate" : "fast", "-w", "stop"});
        running_ = false;
    }

    // A new empty database owned by kumori.
    std::string create_database(const std::string& name) {
        pqxx::connection admin(uri("postgres"));
        pqxx::nontransaction tx(admin);
        tx.exec("CREATE DATABASE " + admin.quote_name(name));
        return uri(name);
    }

    std::string uri(const std::string& db = "kumori") const {
        return "postgresql://kumori@/" + db + "?host=" + dir_.path().string() + "&port=5432";
    }
    std::string player_uri(const std::string& password) const {
        return "postgresql://player:" + password + "@/kumori?host=" + dir_.path().string() + "&port=5432";
    }

private:
    std::string data() const { return (dir_.path() / "data").string(); }

    void run(std::vector<std::string> args) {
        args.insert(args.begin(), as_user_.begin(), as_user_.end());
        Spawned s = spawn(args, (dir_.path() / "commands.log").string());
        std::string out;
        char buf[512];
        for (ssize_t n; (n = read(s.out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        close(s.out);
        if (wait_exit(s.pid) != 0) {
            std::ifstream log(dir_.path() / "commands.log");
            std::string err((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            std::ifstream server_log(dir_.path() / "log");
            std::string server((std::istreambuf_iterator<char>(server_log)), std::istreambuf_iterator<char>());
            throw std::runtime_error("failed: " + args[as_user_.size()] + "\n" + out + err + server);
        }
    }

    std::string bin_;
    TempDir dir_;
    std::vector<std::string> as_user_;
    bool running_ = false;
};

#define KUMORI_SKIP_WITHOUT_POSTGRESQL()                                                                \
    do {                                                                                                \
        if (::kumori::server::test::PgCluster::bin_dir().empty()) {                                     \
            GTEST_SKIP() << "PostgreSQL is not installed (no initdb under /usr/lib/postgresql/*/bin); " \
                            "scripts/setup installs it";                                                \
        }                                                                                               \
    } while (0)

}  // namespace kumori::server::test
