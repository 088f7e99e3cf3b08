// The server's HTTP/1.1 layer: event-driven sockets (Boost.Beast over Asio). Each
// connection belongs to one of several event loops; no thread ever waits on one
// socket, so a slow or idle client holds no thread: every request head and body
// has a deadline, an idle keep-alive connection is closed, and every limit holds
// whatever the request looks like (plain, chunked or compressed body; header count
// and size). There are about as many loops as cores, each with many connections.
// A loop computes the answers of its connections itself, but for the calls that
// wait (a commit to disk, a database on the network): those go to a pool of
// threads that may block, so the loop goes on with its other connections. With
// `workers` set, every answer is computed on a separate pool instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kumori::server {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // "GET", "POST", "HEAD", ...
    std::string path;    // percent-decoded, without the query
    std::string query;   // the raw text after '?'
    HeaderFields headers;
    std::string body;            // decoded when a compressed body was let in
    std::string client_address;  // the peer's IP address

    // The first header of that name (any case), else "".
    std::string header(std::string_view name) const;
    // The first query parameter of that name, percent- and '+'-decoded, else "".
    std::string param(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    HeaderFields headers;  // beside Content-Type and Content-Length
    // Bytes that many answers share (a file kept in memory), sent in place of `body` without a copy:
    // [shared_offset, shared_offset + shared_length) of them. The answer keeps them alive until written.
    std::shared_ptr<const std::string> shared_body;
    std::size_t shared_offset = 0, shared_length = 0;

    void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
    // Sends [offset, offset + length) of bytes that stay shared.
    void share_body(std::shared_ptr<const std::string> bytes, std::size_t offset, std::size_t length) {
        body.clear();
        shared_body = std::move(bytes);
        shared_offset = offset;
        shared_length = length;
    }
    std::size_t body_size() const { return shared_body ? shared_length : body.size(); }
    std::string_view body_view() const {
        return shared_body ? std::string_view(*shared_body).substr(shared_offset, shared_length)
                           : std::string_view(body);
    }
};

struct HttpLimits {
    std::size_t body_limit = 64 * 1024;                // bytes of a body, after any decoding (413)
    std::size_t header_limit = 8 * 1024;               // bytes of the request line and headers (431)
    std::size_t max_headers = 100;                     // header lines (431)
    std::chrono::milliseconds request_timeout{10000};  // the whole head and body, and writing the answer
    std::chrono::milliseconds idle_timeout{5000};      // a connection waiting for its next request
    std::size_t keep_alive_max = 1000;                 // requests on one connection
    std::size_t max_connections = 10000;               // open at once; more wait in the listen queue
    bool decode_compressed_bodies = false;             // gzip/deflate bodies; otherwise 415
    bool reuse_port = false;                           // SO_REUSEPORT: several processes listen on one port
    std::size_t io_threads = 0;      // event loops, each answering its own connections; 0: one per core
    std::size_t workers = 0;         // above 0: answers are computed on a pool of that many threads instead
    std::size_t wait_threads = 256;  // threads answering the calls that wait (see HttpServer::set_waiting)
};

// One loop per core when io_threads is 0.
std::size_t event_loops(const HttpLimits& limits);

class HttpServer {
public:
    // Computes the answer to a request; runs on a worker thread, any number at once.
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    // The answer the layer gives on its own (a refused request): status and a short reason.
    using ErrorAnswer = std::function<HttpResponse(int status, const std::string& reason)>;
    // Called once per request the layer refuses itself (the handler never saw it), from any thread.
    using Logger = std::function<void(const HttpRequest&, int status)>;
    // Picks the requests whose answers wait on something slow; called on a loop for every request.
    using Waits = std::function<bool(const HttpRequest&)>;
    // An answer given later: called once, from any thread, with what computes the answer on the request's loop.
    using Reply = std::function<void(std::function<HttpResponse()>)>;
    // Offered every request on its loop first: true when it took the request and answers it through the reply.
    using Deferring = std::function<bool(const HttpRequest&, const Reply&)>;

    HttpServer(HttpLimits limits, Handler handler, ErrorAnswer error_answer, Logger logger = {});
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Requests that waits picks are answered on a pool of wait_threads threads, off the loops. Before run().
    void set_waiting(Waits waits);
    // Requests that deferring takes are answered when it replies, and hold no thread meanwhile. Before run();
    // not used while `workers` is set.
    void set_deferring(Deferring deferring);

    // Listens on host:port; port 0 picks a free one. Answers the port, or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); false when not bound.
    bool run();
    // From any thread, also before run().
    void stop();
    // From any thread: stops accepting (the connections the kernel already queued are still taken), closes
    // the connections waiting for their next request, lets every other one finish the call it is in and then
    // closes it; returns once no connection is left, or after `grace`, and then stops the server as stop().
    // stopped_listening, when given, is called once the listening socket is closed.
    void shutdown(std::chrono::milliseconds grace, const std::function<void()>& stopped_listening = {});
    // Connections open now.
    std::size_t connections() const;

    struct Impl;  // the sockets' side, in the .cpp

private:
    std::unique_ptr<Impl> impl_;
};

// Percent-decoding; with plus_as_space, '+' is a space too (query texts).
std::string percent_decode(std::string_view text, bool plus_as_space);

}  // namespace kumori::server
