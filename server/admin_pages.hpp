// The console's pages: HTML made on the server, in Japanese, with a little script of their own that calls the
// JSON API (no build step). Every page fits a phone's width as well as a desktop's.
#pragma once

#include "admin_server.hpp"
#include "http_server.hpp"

#include <string>

namespace kumori::server {

HttpResponse admin_page(int status, std::string html);

// A whole page: the head, the menu for the operator's role, then body_html. The session's CSRF token is in a
// meta tag, where the page's script reads it.
std::string admin_layout(const AdminSession& session, const std::string& title, const std::string& body_html);

std::string admin_login_page();
std::string admin_not_found_page(const AdminSession& session);

// "2027-01-03 13:45" (UTC) of a unix time, or "—" for 0.
std::string admin_time(std::int64_t unix_seconds);

// The dashboard at /admin/.
void add_admin_home(AdminServer& admin);
// The audit log (api/audit, audit) and the accounts (api/accounts, accounts).
void add_admin_audit(AdminServer& admin);
// The players: search, page, grant or revoke, ban, export, delete (api/players..., players...).
void add_admin_players(AdminServer& admin);

}  // namespace kumori::server
