// One JSON line per call: time, method, endpoint, status, latency and the user when
// known. Never fields, tokens or the client's address. Written to standard error or
// to a file, which reopen() opens again (for log rotation, on SIGHUP).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace kumori::server {

struct RequestLine {
    std::string_view method;
    std::string_view endpoint;  // the endpoint's label, never the raw path
    int status = 0;
    double seconds = 0;    // time to make the answer; negative: refused before any handler
    std::string_view uid;  // "" when not known
};

class RequestLog {
public:
    // target: "" writes nothing, "-" or "stderr" standard error, else a file appended to (created 0640).
    explicit RequestLog(std::string target);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    bool enabled() const { return !target_.empty(); }
    void write(const RequestLine& line);
    // Opens the file again (it may have been moved away); false when it cannot be opened (the old one stays).
    bool reopen();

    // The line's text, without the newline.
    static std::string format(const RequestLine& line, double epoch_seconds);

private:
    std::string target_;
    std::mutex mutex_;
    int fd_ = -1;
    bool own_fd_ = false;
};

}  // namespace kumori::server
