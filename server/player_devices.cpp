/*
 * Keeps the player_devices table current with one upsert per sighting, and holds recent sightings
 * in memory so that an unchanged one within the hour costs no database write.
 */
#include "player_devices.hpp"

#include <cstdio>
#include <exception>

namespace kumori::server {

void PlayerDevices::seen(const std::string& uid, const Registration& device, std::int64_t now) {
    const std::string key = uid + '\n' + device.device_id;
    const std::string details =
        device.platform + '\n' + device.model + '\n' + device.platform_ver + '\n' + device.app_ver;
    Shard& shard = shards_[std::hash<std::string>{}(key) % kShards];
    {
        std::lock_guard lock(shard.mutex);
        auto it = shard.last.find(key);
        if (it != shard.last.end() && it->second.details == details && now - it->second.at < kInterval) return;
        // Each shard takes 200000 / 64 = 3125 entries and is then emptied whole; a forgotten pair
        // is merely written again on its next call.
        if (shard.last.size() >= kRemembered / kShards) shard.last.clear();
        // Noted before the write, so that a second call arriving meanwhile returns early instead
        // of writing the same row; the catch below takes the note back when the write fails.
        shard.last[key] = {details, now};
    }
    try {
        storage_.transact(
            {{"INSERT INTO player_devices (uid, device_id, platform, model, platform_ver, app_ver, first_seen, seen_at)"
              " VALUES ($1, $2, $3, $4, $5, $6, $7, $7) ON CONFLICT (uid, device_id) DO UPDATE SET"
              " platform = excluded.platform, model = excluded.model, platform_ver = excluded.platform_ver,"
              " app_ver = excluded.app_ver, seen_at = excluded.seen_at",
              {uid, device.device_id, device.platform, device.model, device.platform_ver, device.app_ver, now}}});
    } catch (const std::exception& e) {
        // A player deleted in the meantime, or the database away: the call itself still gets its answer.
        std::fprintf(stderr, "kumori-server: device sighting not kept: %s\n", e.what());
        std::lock_guard lock(shard.mutex);
        shard.last.erase(key);
    }
}

}  // namespace kumori::server
