/*
 * Keeps each thread's recent user reads in a thread-local map, so a hit takes no lock. A copy
 * carries two counts, one for the whole cache and one for its uid's shard, and serves only while
 * both still match and it has not expired. Forgetting raises a count instead of reaching into
 * other threads' maps. A further count, in a mapped file beside the database, shows processes each
 * other's commits.
 */
#include "user_cache.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unordered_map>

namespace kumori::server {

namespace {

constexpr std::size_t kChangesFileBytes = 4096;

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the shared count must be lock-free");

// Starts at 1 because owner 0 means a thread holds no cache's copies yet.
std::atomic<std::uint64_t> next_cache_id{1};

struct Copy {
    User user;
    std::uint64_t everyone;
    std::uint64_t shard;
    std::chrono::steady_clock::time_point expires;
};

// One thread's copies, for one cache at a time.
struct Copies {
    std::uint64_t owner = 0;
    std::unordered_map<std::string, Copy> users;
};

Copies& copies_of_this_thread() {
    thread_local Copies copies;
    return copies;
}

}  // namespace

UserCache::UserCache(const std::string& path, std::chrono::milliseconds max_age)
    : id_(next_cache_id.fetch_add(1)), max_age_(max_age) {
    // Without a usable path, a positive age or a working mapping the cache stays off, and find
    // calls read every time.
    if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0 || max_age.count() <= 0) return;
    const int fd = ::open((path + "-changes").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct stat st {};
    // Never shrunk: another process may have it mapped.
    if (::fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(kChangesFileBytes) ||
                                  ::ftruncate(fd, static_cast<off_t>(kChangesFileBytes)) == 0)) {
        void* m = ::mmap(nullptr, kChangesFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
            mapping_ = m;
            shared_ = static_cast<std::atomic<std::uint64_t>*>(m);
            seen_.store(shared_->load(std::memory_order_acquire));
            enabled_ = true;
        }
    }
    ::close(fd);
}

UserCache::~UserCache() {
    if (mapping_) ::munmap(mapping_, kChangesFileBytes);
}

std::size_t UserCache::shard_of(const std::string& uid) const { return std::hash<std::string>{}(uid) % kShards; }

UserCache::Stamp UserCache::stamp(std::size_t shard) const {
    return {everyone_.load(std::memory_order_acquire), shards_[shard].load(std::memory_order_acquire)};
}

void UserCache::look_at_others() {
    const std::uint64_t now = shared_->load(std::memory_order_acquire);
    if (now != seen_.load(std::memory_order_acquire)) {
        // Forget first, then record the count: in the other order another thread could take the
        // count as seen and still serve an old copy.
        forget_all();
        seen_.store(now, std::memory_order_release);
    }
}

std::optional<User> UserCache::find(const std::string& uid, const std::function<std::optional<User>()>& read) {
    if (!enabled_) return read();
    look_at_others();
    const std::size_t shard = shard_of(uid);
    // Taken before the read: a write forgotten while it runs makes this copy unusable.
    const Stamp before = stamp(shard);
    const auto now = std::chrono::steady_clock::now();
    Copies& copies = copies_of_this_thread();
    if (copies.owner != id_) {
        copies.users.clear();
        copies.owner = id_;
    }
    if (auto it = copies.users.find(uid); it != copies.users.end()) {
        const Copy& c = it->second;
        if (c.everyone == before.everyone && c.shard == before.shard && now < c.expires) return c.user;
        copies.users.erase(it);
    }
    std::optional<User> user = read();
    if (user) {
        if (copies.users.size() >= kMaxPerThread) copies.users.clear();
        // Keeps the stamp from before the read: if the shard's count went from 4 to 5 meanwhile,
        // the copy says 4 and the next find drops it.
        copies.users.insert_or_assign(uid, Copy{*user, before.everyone, before.shard, now + max_age_});
    }
    return user;
}

// Also drops the other uids of the shard, which costs them only a new read.
void UserCache::forget(const std::string& uid) { shards_[shard_of(uid)].fetch_add(1, std::memory_order_acq_rel); }

void UserCache::forget_all() { everyone_.fetch_add(1, std::memory_order_acq_rel); }

void UserCache::committed() {
    if (!shared_) return;
    // With seen_ at 7, an answer of 7 means nothing unseen came before and 8 is recorded; an
    // answer of 9 means others committed, so every copy goes.
    const std::uint64_t before = shared_->fetch_add(1, std::memory_order_acq_rel);
    // Someone else committed since this process last looked.
    if (before != seen_.load(std::memory_order_acquire)) forget_all();
    seen_.store(before + 1, std::memory_order_release);
}

}  // namespace kumori::server
