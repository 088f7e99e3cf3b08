/*
 * Formats a call as one line of JSON and appends it to a descriptor that is either standard error
 * or a file this object opened. One mutex covers both writing and the swap of descriptors in
 * reopen(), so a line is not cut off by the file being closed under it.
 */
#include "request_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <ctime>

namespace kumori::server {

RequestLog::RequestLog(std::string target) : target_(std::move(target)) {
    if (target_.empty()) return;
    if (target_ == "-" || target_ == "stderr") {
        fd_ = STDERR_FILENO;
        return;
    }
    if (!reopen()) throw std::runtime_error("cannot open the request log " + target_);
}

RequestLog::~RequestLog() {
    // Standard error is borrowed: own_fd_ stays false for it, and it is left open.
    if (own_fd_) ::close(fd_);
}

bool RequestLog::reopen() {
    if (target_.empty() || target_ == "-" || target_ == "stderr") return true;
    // The new file is opened before the old one is given up, so a failure leaves logging as it
    // was.
    const int fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    std::lock_guard lock(mutex_);
    if (own_fd_) ::close(fd_);
    fd_ = fd;
    own_fd_ = true;
    return true;
}

std::string RequestLog::format(const RequestLine& line, double epoch_seconds) {
    const auto whole = static_cast<std::time_t>(std::floor(epoch_seconds));
    // Cut, not rounded, so that .9996 stays 999 and does not become a fourth digit.
    const int millis = static_cast<int>((epoch_seconds - static_cast<double>(whole)) * 1000);
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, std::min(999, std::max(0, millis)));
    nlohmann::json j = {{"time", stamp},
                        {"method", std::string(line.method)},
                        {"endpoint", std::string(line.endpoint)},
                        {"status", line.status}};
    // Rounds to whole microseconds, shown as milliseconds: 0.0123456 s becomes 12.346.
    if (line.seconds >= 0) j["latency_ms"] = std::round(line.seconds * 1e6) / 1e3;
    if (!line.uid.empty()) j["uid"] = std::string(line.uid);
    // Invalid UTF-8 is replaced instead of throwing. Newlines inside values come out escaped, so
    // the text stays one line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void RequestLog::write(const RequestLine& line) {
    if (target_.empty()) return;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string text = format(line, now);
    text += '\n';
    std::lock_guard lock(mutex_);
    // One write per line: lines of several processes on one file never interleave.
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        // A failed write drops the rest of the line; the caller is not told.
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace kumori::server
