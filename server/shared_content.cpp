#include "shared_content.hpp"

#include <iostream>
#include <stdexcept>

namespace kumori::server {

using nlohmann::json;

namespace {

constexpr const char* kDocument = "popups_and_campaigns";

}  // namespace

json SharedContent::to_json(const Snapshot& snapshot) {
    json campaigns = json::array();
    for (const Campaign& c : snapshot.campaigns) {
        json entry = {{"name", c.name}, {"endpoints", c.endpoints}, {"once_per_user", c.once_per_user}};
        if (!c.remote_popup.empty()) entry["remote_popup"] = c.remote_popup;
        if (!c.ads_type.empty()) entry["ads_type"] = c.ads_type;
        campaigns.push_back(std::move(entry));
    }
    return {{"popups", snapshot.popups}, {"campaigns", std::move(campaigns)}};
}

SharedContent::SharedContent(Storage& storage, const Config& config)
    : storage_(storage), refresh_(config.content_refresh_ms) {
    auto mine = std::make_shared<Snapshot>(Snapshot{config.popups, config.campaigns});
    storage_.put_document(kDocument, to_json(*mine).dump());
    snapshot_ = std::move(mine);
    read_at_ = std::chrono::steady_clock::now();
}

std::shared_ptr<const SharedContent::Snapshot> SharedContent::current() {
    {
        std::lock_guard lock(mutex_);
        if (std::chrono::steady_clock::now() - read_at_ < refresh_ || reading_.exchange(true)) return snapshot_;
    }
    // One caller reads; the others keep answering with the snapshot they have.
    std::shared_ptr<const Snapshot> fresh;
    try {
        if (auto body = storage_.document(kDocument)) {
            const json j = json::parse(*body, nullptr, false);
            if (!j.is_object()) throw std::runtime_error("the stored document is no JSON object");
            // The settings reader checks the document as it checks a settings file.
            const Config c = Config::from_json(j);
            fresh = std::make_shared<Snapshot>(Snapshot{c.popups, c.campaigns});
        }
    } catch (const std::exception& e) {
        std::cerr << "kumori-server: popups and campaigns kept from before: " << e.what() << '\n';
    }
    std::lock_guard lock(mutex_);
    if (fresh) snapshot_ = std::move(fresh);
    read_at_ = std::chrono::steady_clock::now();
    reading_ = false;
    return snapshot_;
}

}  // namespace kumori::server
