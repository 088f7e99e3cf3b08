// The devices each player calls from, with when each was last seen: kept for the console's player page. A
// process writes a sighting at most once an hour per player and device, unless the device's details change.
#pragma once

#include "storage.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kumori::server {

class PlayerDevices {
public:
    explicit PlayerDevices(Storage& storage) : storage_(storage) {}

    // Never throws: a sighting that cannot be written is left for the next call.
    void seen(const std::string& uid, const Registration& device, std::int64_t now);

private:
    struct Last {
        std::string details;
        std::int64_t at = 0;
    };
    static constexpr std::int64_t kInterval = 3600;
    static constexpr std::size_t kRemembered = 200000;

    // Sharded by player and device, so the loops answering inits do not queue on one lock.
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Last> last;
    };
    static constexpr std::size_t kShards = 64;

    Storage& storage_;
    std::array<Shard, kShards> shards_;
};

}  // namespace kumori::server
