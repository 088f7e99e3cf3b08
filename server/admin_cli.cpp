/*
 * Runs one account command against the same storage an AdminData works on. Arguments are sorted
 * into flags and plain words, the combination is checked, and only then is the database opened, so
 * a mistyped command touches no data. Adding an account also reads a password and stores its hash;
 * adding and removing each write an audit entry after the change succeeded. The status is 0 for
 * success, 2 for wrong arguments or a short password, and 1 when the data refuses the change or an
 * exception is thrown.
 */
#include "admin_cli.hpp"

#include "admin_data.hpp"
#include "crypto.hpp"
#include "config.hpp"
#include "storage_factory.hpp"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <memory>

namespace kumori::server {

namespace {

constexpr const char* kUsage =
    "usage: kumori-server admin add NAME --role owner|editor|support|viewer   (the password on standard input)\n"
    "       kumori-server admin list\n"
    "       kumori-server admin remove NAME\n"
    "  each also takes --db FILE|URI (default kumori.db) and --config FILE (for the database settings)\n";

// Compared with size(), so it counts bytes: 9 are refused, 10 pass.
constexpr std::size_t kMinPassword = 10;

// One line of standard input; without echo when it is a terminal.
std::string read_password(std::istream& in, std::ostream& err) {
    // Both tests are needed: a caller may pass another stream while the process still has a
    // terminal, and that terminal must then be left alone. Piped input gets no prompt.
    const bool tty = &in == &std::cin && isatty(STDIN_FILENO);
    termios saved{};
    if (tty) {
        err << "password: " << std::flush;
        tcgetattr(STDIN_FILENO, &saved);
        // Only ECHO is cleared, in a copy; the untouched settings stay in saved to be put back
        // after the read.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(in, line);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The Enter key was not echoed, so the line break is written here.
        err << '\n';
    }
    // A line piped with a CRLF ending would otherwise carry the '\r' into the hash. At end of
    // input the line stays empty and the caller's length check refuses it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int admin_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    std::vector<std::string> words;
    std::string db = "kumori.db", config_path, role_text;
    // Flags may stand before, between or after the words. A flag given twice keeps its last value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--db" || a == "--config" || a == "--role") {
            if (i + 1 >= args.size()) {
                err << "kumori-server: " << a << " needs a value\n" << kUsage;
                return 2;
            }
            (a == "--db" ? db : a == "--config" ? config_path : role_text) = args[++i];
        } else if (a == "--help" || a == "-h") {
            out << kUsage;
            return 0;
        } else if (a.rfind("--", 0) == 0) {
            err << "kumori-server: unknown flag " << a << '\n' << kUsage;
            return 2;
        } else {
            words.push_back(a);
        }
    }
    const std::string verb = words.empty() ? "" : words[0];
    const bool add = verb == "add" && words.size() == 2;
    const bool list = verb == "list" && words.size() == 1;
    const bool remove = verb == "remove" && words.size() == 2;
    if (!add && !list && !remove) {
        err << kUsage;
        return 2;
    }
    const std::string name = words.size() > 1 ? words[1] : "";
    // Checked before the storage is opened; list has no name to check.
    if ((add || remove) && !admin_name_ok(name)) {
        err << "kumori-server: a name is 1 to 64 letters, digits, '_', '.' or '-'\n";
        return 2;
    }
    std::optional<AdminRole> role;
    if (add) {
        role = admin_role(role_text);
        if (!role) {
            err << "kumori-server: --role must be owner, editor, support or viewer\n";
            return 2;
        }
    } else if (!role_text.empty()) {
        // Refused rather than ignored, so that nobody takes remove or list with --role for a
        // change of role.
        err << "kumori-server: --role belongs to admin add\n";
        return 2;
    }
    try {
        const Config config = config_path.empty() ? Config::defaults() : Config::load_file(config_path);
        std::unique_ptr<Storage> storage = open_storage(db, config.database);
        AdminData data(*storage);
        if (list) {
            for (const AdminAccount& a : data.accounts()) {
                out << a.name << '\t' << admin_role_name(a.role) << '\n';
            }
            return 0;
        }
        if (remove) {
            if (!data.remove_account(name)) {
                err << "kumori-server: no account " << name << '\n';
                return 1;
            }
            data.audit("(command line)", "account.remove", "admin/" + name, std::nullopt, std::nullopt);
            out << "removed " << name << '\n';
            return 0;
        }
        // Read after the storage has opened, so a wrong --db or --config fails before anyone types
        // a password.
        const std::string password = read_password(in, err);
        if (password.size() < kMinPassword) {
            err << "kumori-server: the password must be at least " << kMinPassword << " characters\n";
            return 2;
        }
        if (!data.add_account(name, *role, password_hash(password))) {
            err << "kumori-server: the account " << name << " exists already\n";
            return 1;
        }
        // No earlier state exists, hence the first nullopt; for an owner the new state is
        // {"role":"owner"}.
        data.audit("(command line)", "account.add", "admin/" + name, std::nullopt,
                   std::string("{\"role\":\"") + admin_role_name(*role) + "\"}");
        out << "added " << name << " (" << admin_role_name(*role) << ")\n";
        return 0;
    } catch (const std::exception& e) {
        err << "kumori-server: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace kumori::server
