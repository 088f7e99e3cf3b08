// The console's content pages and calls (api/content, api/popups/NAME, api/campaigns, api/ads, api/share,
// api/notification, api/profile, api/versions..., api/preview).
#pragma once

#include "admin_server.hpp"
#include "shared_content.hpp"

#include <functional>
#include <optional>
#include <string>

namespace kumori::server {

// The leaves that differ between two documents: [{"path": JSON pointer, "old", "new"}] (null where absent).
nlohmann::json content_diff(const nlohmann::json& a, const nlohmann::json& b);

struct ContentChange {
    int status = 200;
    std::string error;  // when status is not 200: what was refused, as the settings reader says it
    std::int64_t version = 0;
};

// Applies `edit` to the newest version's document, checks the result with the settings reader and keeps it as a
// new version by the session's operator, with its audit entry. edit answers an error text to refuse.
ContentChange change_content(AdminServer& admin, const AdminSession& session, const std::string& action,
                             const std::string& target, const std::string& note,
                             const std::function<std::optional<std::string>(nlohmann::json&)>& edit);

// preview: the PNG answer for a popup description.
void add_admin_content(AdminServer& admin, std::function<HttpResponse(const nlohmann::json&)> preview);

}  // namespace kumori::server
