#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "storage.hpp"

namespace kumori::server {

// The users a process read lately, so that a call's token check and its answer need not open a read
// transaction on the database (each one takes SQLite's locks shared by every thread of the process).
//
// Each thread keeps its own copies: a read takes no lock. A copy is used only while nothing may have changed
// its row since it was read:
// - this process's writes forget the uid they touched (`forget`) before their caller answers, and writes
//   whose rows are not known forget everyone (`forget_all`);
// - writes by other processes on the same file are counted in a small shared file beside the database
//   ("<database>-changes"): each writer adds one after each commit and before it answers; a reader that sees
//   the count move forgets everyone;
// - a copy is never older than `max_age`, for edits made outside the server (sqlite3 by hand).
// A copy read while a write was being forgotten is never used: each copy carries the counts it was read under.
class UserCache {
public:
    // path: the database file. For a file the shared count is mapped; ":memory:" needs none. Without it (a
    // "file:" name, or a count that cannot be mapped) the cache is off and every find reads.
    explicit UserCache(const std::string& path, std::chrono::milliseconds max_age = std::chrono::seconds(1));
    ~UserCache();
    UserCache(const UserCache&) = delete;
    UserCache& operator=(const UserCache&) = delete;

    bool enabled() const { return enabled_; }

    // The user, from this thread's copy while it is still good, else from read() (kept when it found one).
    std::optional<User> find(const std::string& uid, const std::function<std::optional<User>()>& read);

    void forget(const std::string& uid);
    void forget_all();

    // This process committed a group of writes: counted for the other processes.
    void committed();

    // Copies kept by one thread at most; past it the thread starts over.
    static constexpr std::size_t kMaxPerThread = 16384;

private:
    static constexpr std::size_t kShards = 256;
    struct Stamp {
        std::uint64_t everyone;
        std::uint64_t shard;
    };

    std::size_t shard_of(const std::string& uid) const;
    Stamp stamp(std::size_t shard) const;
    // Forgets everyone when another process committed since this one last looked.
    void look_at_others();

    const std::uint64_t id_;  // tells this cache's thread copies from an earlier cache's
    const std::chrono::milliseconds max_age_;
    bool enabled_ = false;
    std::atomic<std::uint64_t> everyone_{0};
    std::array<std::atomic<std::uint64_t>, kShards> shards_{};
    // The count shared by the processes on the file (mapped), and its value this process accounted for.
    std::atomic<std::uint64_t>* shared_ = nullptr;
    void* mapping_ = nullptr;
    std::atomic<std::uint64_t> seen_{0};
};

}  // namespace kumori::server
