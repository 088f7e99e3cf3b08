// kumori-server admin add NAME --role ROLE | admin list | admin remove NAME  [--db FILE|URI] [--config FILE]
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kumori::server {

// Runs one admin command (args are what follows "admin"); the password of `add` is the first line of `in`.
// Answers the exit status.
int admin_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace kumori::server
