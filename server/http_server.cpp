/*
 * Serves HTTP/1.1 over TCP: one accepting context hands each new connection in turn to one of
 * several event loops, each run by a single thread. A session then cycles through waiting, reading
 * the head, reading the body, computing the answer and writing it, until keep-alive ends or an
 * error closes it. The answer is computed on the loop itself, on a pool, or later through the
 * deferring hook, but it is written back on the session's own loop. Accepting state belongs to
 * accept_strand, while the counters, the flags and the locked session list are shared between
 * threads. The hooks and bind() come before run(), which blocks until stop() or shutdown() ends
 * the loops.
 */
#include "http_server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/socket.h>
#include <zlib.h>

#include <cerrno>
#include <future>
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <iostream>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace kumori::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// After a refused request the rest of what the client sends is read and dropped, up to
// this much and this long, so the answer reaches it before the connection closes.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::chrono::seconds kLingerTime{2};

// Folds ASCII letters only, whatever the locale, which is what header names and codings need;
// other bytes pass unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

// Copies nothing: the result is good only as long as the message it points into, here until the
// parser is reset.
std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The value 0 to 15, or -1 for any other character; percent_decode tests for -1 before it uses the
// value.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// on_body answers too_large with 413 and malformed with 400, so the two failures have to stay
// apart.
enum class Inflated { ok, too_large, malformed };

// Decodes a gzip or zlib body into out, never past limit bytes.
Inflated inflate_bounded(std::string_view in, std::size_t limit, std::string& out) {
    z_stream z{};
    // 15 is zlib's largest window, and adding 32 makes it tell a gzip header from a zlib one by
    // itself, so one call serves both codings.
    if (inflateInit2(&z, 15 + 32) != Z_OK) return Inflated::malformed;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::array<char, 16384> chunk;
    Inflated result = Inflated::malformed;
    while (true) {
        z.next_out = reinterpret_cast<Bytef*>(chunk.data());
        z.avail_out = static_cast<uInt>(chunk.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        // Corrupt data, a missing dictionary and empty input all leave here, with result still
        // malformed.
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const std::size_t n = chunk.size() - z.avail_out;
        // Tested before appending, so a small body that expands hugely costs at most limit bytes
        // plus one chunk. With a limit of 20000, the first full chunk brings out to 16384; a
        // second would make 32768, so it is dropped and the answer is too_large.
        if (out.size() + n > limit) {
            result = Inflated::too_large;
            break;
        }
        out.append(chunk.data(), n);
        if (rc == Z_STREAM_END) {
            // Bytes after the end of the stream make the body malformed, a second gzip member
            // included.
            result = z.avail_in == 0 ? Inflated::ok : Inflated::malformed;
            break;
        }
        // Used-up input alone does not mean the end: when the chunk was filled, zlib may hold more
        // output, so the loop goes round again. Only room left over as well shows that nothing
        // more can come.
        if (z.avail_in == 0 && z.avail_out != 0) break;  // the stream ends early
    }
    inflateEnd(&z);
    return result;
}

// A request the layer refuses itself: status and reason. The connection closes after the answer.
struct Refusal {
    int status;
    const char* reason;
};

}  // namespace

// Turns "a%2Fb" into "a/b". A percent sign without two hex digits after it, as in "%4" or "%zz",
// is kept as it stands rather than refused, and "%00" gives a real zero byte, so the result may
// hold any byte.
std::string percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

// The first match wins when a name is repeated, and a missing header gives "" just as an empty one
// does, so callers can't tell these apart.
std::string HttpRequest::header(std::string_view name) const {
    const std::string want = lower(name);
    for (const auto& [k, v] : headers) {
        if (lower(k) == want) return v;
    }
    return {};
}

// Walks the raw query and decodes each piece only after splitting it, so an encoded '&' or '='
// stays part of its name or value. For "x=1&y=a+b", asking for y skips the first pair and gives "a
// b". The first of several equal names wins; a name without '=' and an absent one both give "".
std::string HttpRequest::param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t eq = pair.find('=');
        if (percent_decode(pair.substr(0, eq), true) != name) continue;
        return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    }
    return {};
}

namespace {
// Impl's list of weak pointers needs the name before the class can be defined, since Session in
// turn uses Impl.
class Session;
}  // namespace

// Member order matters here, because members are destroyed in reverse: the pools go first, then
// the acceptor and its context, then the loops with any sessions left in them, and last the list,
// mutex and counter those sessions still use.
struct HttpServer::Impl {
    HttpLimits limits;
    Handler handler;
    ErrorAnswer error_answer;
    Logger logger;

    // Outlive the I/O context: sessions destroyed with it still count themselves out.
    std::atomic<std::size_t> connections{0};
    // Set by stop() and the destructor. Once it is true a closing session no longer posts to
    // accept_strand, whose context may already be destroyed.
    std::atomic<bool> stopping{false};
    std::atomic<bool> draining{false};  // shutdown(): no new connections, no more keep-alive

    // Every open session, so that shutdown() reaches the idle ones.
    std::mutex sessions_mutex;
    // Guarded by sessions_mutex. The pointers are weak so that the list keeps no connection open;
    // each session erases its own entry when it ends.
    std::list<std::weak_ptr<Session>> sessions;

    // One per thread, each with its connections. They outlive the accepting context, whose
    // pending accept holds a socket of one of them.
    std::vector<std::unique_ptr<net::io_context>> loops;
    net::io_context ioc;  // the listening socket
    // Picks the loop of the next connection, and is touched only on accept_strand, so it needs no
    // lock.
    std::size_t next_loop = 0;
    net::strand<net::io_context::executor_type> accept_strand{ioc.get_executor()};
    tcp::acceptor acceptor{accept_strand};
    net::steady_timer accept_retry{accept_strand};
    bool accept_paused = false;  // on accept_strand
    int port = -1;
    std::unique_ptr<net::thread_pool> workers;
    Waits waits;
    std::unique_ptr<net::thread_pool> waiting;  // answers that block
    Deferring deferring;
    // Raised before the hook sees a request and lowered by its reply. The destructor waits for
    // zero, so a request that was taken but not replied to would hold it up for good.
    std::atomic<std::size_t> deferred{0};  // taken by deferring, not replied to yet

    Impl(HttpLimits l, Handler h, ErrorAnswer e, Logger g)
        : limits(std::move(l)), handler(std::move(h)), error_answer(std::move(e)), logger(std::move(g)) {}

    void accept();
    void on_accept(beast::error_code ec, tcp::socket socket);
    void open_session(tcp::socket socket);
    // Takes what the listen queue holds, then closes the listening socket (on accept_strand).
    void take_queued_and_close();
    void connection_closed();
    HttpResponse answer(const HttpRequest& req);
    // The answer make computes for req; a failure is answered with 500.
    HttpResponse answer_by(const HttpRequest& req, const std::function<HttpResponse()>& make);
};

namespace {

// One connection. Its pending handler holds the shared pointer that keeps it alive, so it ends
// when no handler or task is left. Its members are used on its loop's thread without locks; a pool
// thread only reads request_, while the loop leaves it alone.
class Session : public std::enable_shared_from_this<Session> {
public:
    // The buffer's maximum is the header limit plus 64 KiB; outgrowing it is reported as
    // buffer_overflow, which read_error answers with 431.
    Session(HttpServer::Impl& server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)), buffer_(server.limits.header_limit + 65536) {
        beast::error_code ec;
        auto address = stream_.socket().remote_endpoint(ec).address();
        // An IPv4 client on an IPv6 socket shows up as a mapped address. Unwrapping it gives one
        // client the same text on either kind of socket.
        if (address.is_v6() && address.to_v6().is_v4_mapped()) {
            address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
        }
        // Read before ec is used again below. A client already gone has no remote address, and
        // peer_ is then empty.
        peer_ = ec ? std::string() : address.to_string();
        stream_.socket().set_option(tcp::no_delay(true), ec);
    }

    ~Session() {
        {
            // The lock ends with this block, before connection_closed(). Since this destructor
            // takes the mutex, no one may drop the last reference to a session while holding it.
            std::lock_guard lock(server_.sessions_mutex);
            if (tracked_) server_.sessions.erase(entry_);
        }
        server_.connection_closed();
    }

    // Separate from the constructor because weak_from_this() is empty until a shared pointer owns
    // the object.
    void start() {
        {
            std::lock_guard lock(server_.sessions_mutex);
            entry_ = server_.sessions.insert(server_.sessions.end(), weak_from_this());
            tracked_ = true;
        }
        // The caller is on the accepting thread, so the first read is handed to the session's own
        // loop.
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->wait_for_request(); });
    }

    // shutdown(): a connection waiting for its next request closes now; the others after their answer.
    void finish_up() {
        // The caller is another thread, so idle_ and served_ are looked at on the loop that
        // changes them.
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            // A new connection has its first request on the way: it is still answered.
            if (self->idle_ && self->served_ > 0) self->close();
        });
    }

private:
    const HttpLimits& limits() const { return server_.limits; }

    // A connection waits for the first byte of its next request at most idle_timeout.
    void wait_for_request() {
        // A client may send its next request before it has the last answer. Those bytes were read
        // along with the previous request, and waiting on the socket for them could last until the
        // timeout.
        if (buffer_.size() > 0) {
            read_head();
            return;
        }
        // An idle connection keeps little: no request, no large buffer.
        request_ = HttpRequest{};
        if (buffer_.capacity() > 16384) buffer_.shrink_to_fit();
        // Covers a session that turns idle after finish_up() has looked at it: draining was set
        // before that, so the connection closes here instead of waiting.
        if (server_.draining && served_ > 0) return close();
        stream_.expires_after(limits().idle_timeout);
        idle_ = true;
        stream_.async_read_some(buffer_.prepare(4096),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->idle_ = false;
                                    if (ec) return self->close();
                                    self->buffer_.commit(n);
                                    self->read_head();
                                });
    }

    // From its first byte, a request has request_timeout for its head and body together.
    void read_head() {
        // A Beast parser reads one message only, so each request gets a new one.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits().header_limit, UINT32_MAX)));
        // Counts the bytes as sent; a compressed body is measured again while it is decoded.
        parser_->body_limit(limits().body_limit);
        stream_.expires_after(limits().request_timeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
    }

    // Sorts failures into those worth an answer and those where no one is listening. A time-out or
    // a lost connection has another error category, and end_of_stream and partial_message mean the
    // client closed, so they give nullopt and the session just closes.
    static std::optional<Refusal> read_error(beast::error_code ec) {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            return Refusal{431, "request headers too large"};
        }
        if (ec == http::error::body_limit) return Refusal{413, "request body too large"};
        if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return Refusal{400, "malformed request"};
        }
        return std::nullopt;  // the client went away or ran out of time: nothing to answer
    }

    void on_head(beast::error_code ec) {
        if (ec) {
            if (auto r = read_error(ec)) return refuse(*r);
            return close();
        }
        const auto& head = parser_->get();
        // Exactly max_headers fields still pass; repeated names count each time.
        if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > limits().max_headers) {
            return refuse({431, "too many request headers"});
        }
        // Only chunked by itself is taken. A list such as "gzip, chunked" fails the comparison and
        // gets 415.
        const std::string_view transfer = view(head[http::field::transfer_encoding]);
        if (!transfer.empty() && lower(trim(transfer)) != "chunked") {
            return refuse({415, "unsupported transfer coding"});
        }
        // The value is compared as a whole, so several codings in one header are refused even when
        // each of them is known.
        const std::string coding = lower(trim(view(head[http::field::content_encoding])));
        if (!coding.empty() && coding != "identity") {
            const bool known = coding == "gzip" || coding == "x-gzip" || coding == "deflate";
            if (!known || !limits().decode_compressed_bodies)
                return refuse({415, "compressed request bodies are not accepted"});
            compressed_ = true;
        } else {
            compressed_ = false;
        }
        // Such a client holds its body back until it is told to go on. The checks above come
        // first, so a refused request is turned away without its body being asked for. With no
        // body to come, the parser is done and the interim answer is skipped.
        if (lower(trim(view(head[http::field::expect]))) == "100-continue" && !parser_->is_done()) {
            // The write handler captures the message, which must live until the write is over.
            auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code wec, std::size_t) {
                if (wec) return self->close();
                self->read_body();
            });
            return;
        }
        read_body();
    }

    void read_body() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
    }

    void on_body(beast::error_code ec) {
        if (ec) {
            if (auto r = read_error(ec)) return refuse(*r);
            return close();
        }
        auto& msg = parser_->get();
        request_ = HttpRequest{};
        request_.method = std::string(msg.method_string());
        const std::string_view target = view(msg.target());
        // Split before decoding, so an encoded question mark stays in the path: "/a%3Fb?x=1" gives
        // the path "/a?b" and the query "x=1". The query stays encoded, since param() has to split
        // it first.
        const std::size_t q = target.find('?');
        request_.path = percent_decode(target.substr(0, q), false);
        if (q != std::string_view::npos) request_.query = std::string(target.substr(q + 1));
        // Copied, because the parser that owns these fields is reset before the answer is
        // computed.
        for (const auto& f : msg) request_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        request_.client_address = peer_;
        if (compressed_) {
            std::string decoded;
            switch (inflate_bounded(msg.body(), limits().body_limit, decoded)) {
                case Inflated::ok:
                    break;
                case Inflated::too_large:
                    return refuse({413, "request body too large"});
                case Inflated::malformed:
                    return refuse({400, "malformed request"});
            }
            request_.body = std::move(decoded);
        } else {
            request_.body = std::move(msg.body());
        }
        ++served_;
        // served_ already counts this request: with keep_alive_max at 100, the 99th answer keeps
        // the connection and the 100th closes it.
        keep_alive_ = msg.keep_alive() && served_ < limits().keep_alive_max;
        head_only_ = msg.method() == http::verb::head;
        // Frees the message before the wait for the answer; msg and target must not be used below.
        parser_.reset();

        // While the answer is computed the connection waits for it without a deadline.
        stream_.expires_never();
        // The order of choice is the deferring hook, the worker pool, the waiting pool, then the
        // loop itself. With workers configured the hook is not asked, as no request then holds up
        // a loop.
        if (server_.deferring && !server_.workers && defer()) return;
        net::thread_pool* pool = server_.workers.get();
        if (!pool && server_.waiting && server_.waits(request_)) pool = server_.waiting.get();
        if (!pool) {
            // Runs the handler on the loop, so the loop's other connections stand still until it
            // returns.
            write(server_.answer(request_), keep_alive_);
            return;
        }
        // The pool thread computes the answer, but the stream belongs to the loop, so the write is
        // posted back there. Capturing self keeps the session and request_ alive meanwhile.
        net::post(*pool, [self = shared_from_this()] {
            HttpResponse res = self->server_.answer(self->request_);
            net::post(self->stream_.get_executor(),
                      [self, res = std::move(res)]() mutable { self->write(std::move(res), self->keep_alive_); });
        });
    }

    // Offers the request to the deferring hook; true when it took it.
    bool defer() {
        auto self = shared_from_this();
        // May be called from any thread, exactly once for a request that was taken: it gives up
        // its session and lowers the count by one. A hook that returns false or throws must not
        // have called it, because the count is then lowered here.
        HttpServer::Reply reply = [self](std::function<HttpResponse()> make) mutable {
            auto& server = self->server_;
            // The loop's task holds the session from here: once the count below lets the
            // server go, nothing on this thread may still hold it (its end counts itself out).
            auto session = std::move(self);
            auto executor = session->stream_.get_executor();
            net::post(executor, [session = std::move(session), make = std::move(make)] {
                session->write(session->server_.answer_by(session->request_, make), session->keep_alive_);
            });
            if (--server.deferred == 0) server.deferred.notify_all();
        };
        // Counted before the hook runs, since a reply may come from another thread before the hook
        // returns; the unsigned count would otherwise pass below zero.
        ++server_.deferred;
        bool taken = false;
        try {
            taken = server_.deferring(request_, reply);
            if (!taken) --server_.deferred;
        } catch (...) {
            --server_.deferred;
            const std::exception_ptr failure = std::current_exception();
            // Rethrown inside answer_by so that a failing hook is reported and answered just like
            // a failing handler. Returning true then keeps on_body from answering a second time.
            write(server_.answer_by(request_, [failure]() -> HttpResponse { std::rethrow_exception(failure); }),
                  keep_alive_);
            return true;
        }
        return taken;
    }

    // Used only before a request reaches the handler, and the one place here that calls the
    // logger. The parser must still be there for the method and path.
    void refuse(const Refusal& r) {
        HttpResponse res = server_.error_answer(r.status, r.reason);
        if (server_.logger) {
            // What of the head was read (a head refused before its end may name no path).
            HttpRequest req;
            if (parser_) {
                req.method = std::string(parser_->get().method_string());
                const auto target = parser_->get().target();
                req.path = percent_decode(view(target.substr(0, target.find('?'))), false);
            }
            req.client_address = peer_;
            server_.logger(req, r.status);
        }
        parser_.reset();
        // An earlier HEAD on this connection may have left it set, which would drop the body of
        // this answer.
        head_only_ = false;
        write(std::move(res), false);
    }

    void write(HttpResponse res, bool keep_alive) {
        // Looked at again here because shutdown() may have begun while the answer was being
        // computed; the client is then told that the connection closes.
        keep_alive = keep_alive && !server_.draining;
        if (res.shared_body) return write_shared(std::move(res), keep_alive);
        auto out = std::make_shared<http::response<http::string_body>>();
        head(*out, res, keep_alive);
        if (head_only_) {
            // HEAD gets the length the body would have had, but no body.
            out->content_length(res.body.size());
        } else {
            out->body() = std::move(res.body);
            out->prepare_payload();
        }
        send(out, keep_alive);
    }

    // A body many answers share goes out from where it is: a thousand slow readers of one file hold one copy.
    void write_shared(HttpResponse res, bool keep_alive) {
        // Keeps the bytes next to the message that only points at them. The write handler holds
        // both, so the text stays alive until the last byte is sent, even if its owner lets it go.
        struct Shared {
            std::shared_ptr<const std::string> bytes;
            http::response<http::span_body<const char>> message;
        };
        auto out = std::make_shared<Shared>();
        out->bytes = std::move(res.shared_body);
        head(out->message, res, keep_alive);
        if (head_only_) {
            out->message.content_length(res.shared_length);
        } else {
            // Not checked against the string: offset plus length must lie within it.
            out->message.body() = {out->bytes->data() + res.shared_offset, res.shared_length};
            out->message.prepare_payload();
        }
        stream_.expires_after(limits().request_timeout);
        http::async_write(stream_, out->message,
                          [self = shared_from_this(), out, keep_alive](beast::error_code ec, std::size_t) {
                              self->written(ec, keep_alive);
                          });
    }

    template <class Message>
    void head(Message& out, const HttpResponse& res, bool keep_alive) {
        out.version(11);
        out.result(static_cast<unsigned>(res.status));
        // insert keeps repeated names, as several cookies need, while set below replaces a content
        // type already among the headers.
        for (const auto& [k, v] : res.headers) out.insert(k, v);
        if (!res.content_type.empty()) out.set(http::field::content_type, res.content_type);
        out.keep_alive(keep_alive);
    }

    void send(const std::shared_ptr<http::response<http::string_body>>& out, bool keep_alive) {
        // The whole answer has to be written in this time, so a client that stops reading can't
        // keep the connection open.
        stream_.expires_after(limits().request_timeout);
        http::async_write(stream_, *out,
                          [self = shared_from_this(), out, keep_alive](beast::error_code ec, std::size_t) {
                              self->written(ec, keep_alive);
                          });
    }

    // Closes the circle: the next request, the lingering end, or, after a failed write, an
    // immediate close.
    void written(beast::error_code ec, bool keep_alive) {
        if (ec) return close();
        if (keep_alive) return wait_for_request();
        linger();
    }

    // Half-closes, then drops what the client still sends, so it reads the answer instead of a reset.
    void linger() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        if (ec) return close();
        // Set once for the whole of drain(), whose reads share these two seconds rather than
        // getting two each.
        stream_.expires_after(kLingerTime);
        drain();
    }

    void drain() {
        buffer_.clear();
        stream_.async_read_some(buffer_.prepare(8192),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    // What was read is never committed to the buffer, so it takes
                                    // no more memory. At 8192 bytes a read, 128 full reads make
                                    // exactly 1048576, which still passes; the next one closes.
                                    self->drained_ += n;
                                    if (ec || self->drained_ > kLingerBytes) return self->close();
                                    self->drain();
                                });
    }

    // Can run twice: when finish_up() closes an idle connection, its pending read fails and that
    // handler closes again. Errors are ignored for that reason, and the session goes once its last
    // handler has run.
    void close() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

    HttpServer::Impl& server_;
    // Valid only while tracked_ is true.
    std::list<std::weak_ptr<Session>>::iterator entry_;
    bool tracked_ = false;
    bool idle_ = false;  // waiting for the first byte of the next request
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    std::string peer_;
    // Requests read in full on this connection; zero marks a new one, which shutdown still lets
    // send its first.
    std::size_t served_ = 0;
    bool keep_alive_ = false;
    bool head_only_ = false;
    bool compressed_ = false;
    std::size_t drained_ = 0;
};

}  // namespace

// Starts a single accept whose socket is already tied to the chosen loop. With three loops,
// connections go to 0, 1, 2 and then 0 again. Must run on accept_strand, with no other accept
// pending.
void HttpServer::Impl::accept() {
    auto& loop = *loops[next_loop++ % loops.size()];
    acceptor.async_accept(loop.get_executor(),
                          [this](beast::error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void HttpServer::Impl::open_session(tcp::socket socket) {
    // Counted before the session exists, because its destructor counts it out.
    ++connections;
    auto session = std::make_shared<Session>(*this, std::move(socket));
    session->start();
    if (draining) session->finish_up();
}

void HttpServer::Impl::take_queued_and_close() {
    beast::error_code ec;
    acceptor.cancel(ec);
    // accept() then reports an error instead of blocking once the queue is empty, and that ends
    // the loop. Connections taken here are not held to max_connections, as closing the listener
    // with them still queued would drop them.
    acceptor.non_blocking(true, ec);
    while (!ec && acceptor.is_open()) {
        tcp::socket socket(loops[next_loop++ % loops.size()]->get_executor());
        acceptor.accept(socket, ec);
        if (!ec) open_session(std::move(socket));
    }
    acceptor.close(ec);
    accept_retry.cancel();
}

void HttpServer::Impl::on_accept(beast::error_code ec, tcp::socket socket) {
    // A connection taken just as the accepting ended is still served.
    if (!ec && draining && socket.is_open()) return open_session(std::move(socket));
    // Also where the accept cancelled by take_queued_and_close() ends up, so it is not started
    // again.
    if (stopping || draining || !acceptor.is_open()) return;
    if (ec) {
        // Out of descriptors and the like: try again shortly rather than spin.
        accept_retry.expires_after(std::chrono::milliseconds(100));
        accept_retry.async_wait([this](beast::error_code wait_ec) {
            if (!wait_ec) accept();
        });
        return;
    }
    open_session(std::move(socket));
    // The new session is already counted, so with a limit of 100 the 100th is served and accepting
    // pauses after it.
    if (connections >= limits.max_connections) {
        accept_paused = true;  // the next ones wait in the listen queue
        return;
    }
    accept();
}

void HttpServer::Impl::connection_closed() {
    --connections;
    if (stopping) return;
    // Sessions end on any thread, so the paused flag is looked at on the strand. Clearing it
    // before accept() lets only one of several closing sessions start accepting again.
    net::post(accept_strand, [this] {
        if (accept_paused && !stopping && !draining && connections < limits.max_connections) {
            accept_paused = false;
            accept();
        }
    });
}

HttpResponse HttpServer::Impl::answer(const HttpRequest& req) {
    return answer_by(req, [&] { return handler(req); });
}

// Runs on whichever thread calls it, a loop or a pool, so make and the handler behind it must bear
// being called at the same time for different requests.
HttpResponse HttpServer::Impl::answer_by(const HttpRequest& req, const std::function<HttpResponse()>& make) {
    HttpResponse res;
    try {
        res = make();
    } catch (const std::exception& e) {
        std::cerr << "kumori-server: " << req.method << ' ' << req.path << " failed: " << e.what() << '\n';
        res = error_answer(500, "server error");
    } catch (...) {
        std::cerr << "kumori-server: " << req.method << ' ' << req.path << " failed: unknown\n";
        res = error_answer(500, "server error");
    }
    return res;
}

namespace {

// A failure in one connection's handling ends that connection only, never the loop.
void run_loop(net::io_context& loop) {
    while (true) {
        try {
            // An exception from a handler comes out of run(), and the context can be run again
            // without a restart. A normal return means the loop was stopped, since run() gives
            // each loop a work guard.
            loop.run();
            return;
        } catch (const std::exception& e) {
            std::cerr << "kumori-server: connection failed: " << e.what() << '\n';
        }
    }
}

}  // namespace

std::size_t event_loops(const HttpLimits& limits) {
    if (limits.io_threads > 0) return limits.io_threads;
    // hardware_concurrency() may answer 0 when the number is unknown; at least one loop is needed,
    // as accept() divides by their count.
    return std::max(1u, std::thread::hardware_concurrency());
}

HttpServer::HttpServer(HttpLimits limits, Handler handler, ErrorAnswer error_answer, Logger logger)
    : impl_(std::make_unique<Impl>(std::move(limits), std::move(handler), std::move(error_answer), std::move(logger))) {
    if (impl_->limits.workers > 0) impl_->workers = std::make_unique<net::thread_pool>(impl_->limits.workers);
    for (std::size_t i = 0; i < event_loops(impl_->limits); ++i) {
        // The hint 1 says that one thread runs each loop, which is what lets sessions do without a
        // strand.
        impl_->loops.push_back(std::make_unique<net::io_context>(1));
    }
}

HttpServer::~HttpServer() {
    // Set before anything is destroyed, so that sessions ending along with the loops leave the
    // accepting context alone.
    impl_->stopping = true;
    impl_->ioc.stop();
    for (auto& loop : impl_->loops) loop->stop();
    // Pool tasks post their answers to the loops, so they must be over before the loops are
    // destroyed.
    if (impl_->workers) impl_->workers->join();
    if (impl_->waiting) impl_->waiting->join();
    // A reply still to come posts to a loop: the loops stay until every one has come.
    for (std::size_t n = impl_->deferred.load(); n != 0; n = impl_->deferred.load()) impl_->deferred.wait(n);
}

// To be called before run(), as the loops read the hook without a lock.
void HttpServer::set_deferring(Deferring deferring) { impl_->deferring = std::move(deferring); }

void HttpServer::set_waiting(Waits waits) {
    impl_->waits = std::move(waits);
    // With a worker pool every request already leaves the loops, so no second pool is made. A
    // wait_threads of 0 still gives one thread, or posted requests would not be run.
    if (impl_->waits && !impl_->workers && !impl_->waiting) {
        impl_->waiting = std::make_unique<net::thread_pool>(std::max<std::size_t>(1, impl_->limits.wait_threads));
    }
}

// Each step runs only if the ones before it succeeded, so the first error falls through to the
// close and -1.
int HttpServer::bind(const std::string& host, int port) {
    beast::error_code ec;
    tcp::endpoint endpoint;
    const auto address = net::ip::make_address(host, ec);
    if (!ec) {
        endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
    } else {
        // A host name: its first address.
        tcp::resolver resolver(impl_->ioc);
        const auto found = resolver.resolve(host, std::to_string(port), ec);
        if (ec || found.empty()) return -1;
        endpoint = found.begin()->endpoint();
    }
    auto& a = impl_->acceptor;
    a.open(endpoint.protocol(), ec);
    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
    if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec && impl_->limits.reuse_port) {
        const int yes = 1;
        // Lets several sockets listen on the same port, and has to be set before bind.
        if (setsockopt(a.native_handle(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes)) != 0) {
            ec.assign(errno, boost::system::system_category());
        }
    }
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        a.close(ec);
        return -1;
    }
    // Asked of the socket, because for port 0 the system chose the number.
    impl_->port = a.local_endpoint(ec).port();
    return ec ? -1 : impl_->port;
}

bool HttpServer::run() {
    if (impl_->port <= 0) return false;
    // Posted rather than called, so that accepting starts on the strand like all later use of its
    // state.
    net::post(impl_->accept_strand, [this] { impl_->accept(); });
    std::vector<std::thread> extra;
    // Every loop runs until stop(), also while the accepting one waits for a free connection.
    std::vector<net::executor_work_guard<net::io_context::executor_type>> busy;
    busy.push_back(net::make_work_guard(impl_->ioc));
    for (auto& loop : impl_->loops) {
        busy.push_back(net::make_work_guard(*loop));
        extra.emplace_back([&loop] { run_loop(*loop); });
    }
    // The calling thread serves the accepting context and stays here until it is stopped; only
    // then are the other threads ended and joined.
    run_loop(impl_->ioc);
    for (auto& loop : impl_->loops) loop->stop();
    for (auto& t : extra) t.join();
    // Answers being computed finish before the server goes.
    if (impl_->workers) impl_->workers->join();
    if (impl_->waiting) impl_->waiting->join();
    return true;
}

std::size_t HttpServer::connections() const { return impl_->connections.load(); }

// Closes the listener, asks the sessions to finish, then waits for them; all of it shares one
// deadline. It blocks, so it must not be called from one of the loops it waits for.
void HttpServer::shutdown(std::chrono::milliseconds grace, const std::function<void()>& stopped_listening) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    impl_->draining = true;
    // Shared with the posted task, which may run after the wait below has given up.
    auto closed = std::make_shared<std::promise<void>>();
    net::post(impl_->accept_strand, [this, closed] {
        impl_->take_queued_and_close();
        closed->set_value();
    });
    // Without a bound port the accepting context isn't running, and the wait would use up the
    // whole grace time for nothing.
    if (impl_->port > 0) closed->get_future().wait_until(deadline);
    if (stopped_listening) stopped_listening();
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard lock(impl_->sessions_mutex);
        for (auto& weak : impl_->sessions) {
            // Collected under the lock but used and released outside it, because a session that
            // ends takes the same mutex.
            if (auto s = weak.lock()) open.push_back(std::move(s));
        }
    }
    for (auto& s : open) s->finish_up();
    // These references would keep finished sessions alive and counted, and the loop below would
    // wait until the deadline.
    open.clear();
    while (impl_->connections > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
}

// Ends at once, unlike shutdown(): requests and answers still under way on the loops are
// abandoned. run() returns afterwards, once the pools have finished what they were computing.
void HttpServer::stop() {
    impl_->stopping = true;
    net::post(impl_->accept_strand, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
        impl_->accept_retry.cancel();
    });
    impl_->ioc.stop();
    for (auto& loop : impl_->loops) loop->stop();
}

}  // namespace kumori::server
