#pragma once
// The request client (Module.network.network, global fnetwork): every call to
// the game server. Sends the fields as a multipart form, retries (every 50 ms
// while there is no answer, up to 100 attempts; every 6 s on an error status,
// up to 10 attempts), gives each attempt 30 s, alerts when it gives up, and
// hands an answer with status 200 to the listener before acting on the
// envelope fields forced_logout, remote_popup and ads_type, and on a reason
// of "invalid token" (the account component forgets the player).
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Module/network/multipart.hpp"
#include "platform/http.hpp"

namespace kumori {

// What the listener gets: only ever status 200, isError false.
struct NetworkEvent {
    int status = 0;
    std::string response;
    bool isError = true;
};
using NetworkListener = std::function<void(const NetworkEvent&)>;

// A request built by the caller (networkRequest2): sent unchanged on every attempt.
struct PreparedRequest {
    std::string body;
    HeaderList headers;
};

struct RequestOptions {
    // Called once when the call ends without reaching its listener (given up
    // or timed out); a caller that put up the loading veil takes it down here.
    std::function<void()> onGiveUp;
    // A call in the background: giving up shows no alert and is not tried
    // again after one, so it never stands in the way of play.
    bool quiet = false;
    // As quiet, for calls that come and go with the clock (the analytics uploads): besides, the answer reaches
    // the listener alone (no logout, popup or ad from its envelope) and no body draws from the program's
    // generator, so the game's draws after a seed stay as they were.
    bool background = false;
};

class Network {
public:
    static constexpr int kNoAnswerLimit = 100;
    static constexpr double kNoAnswerDelayMs = 50;
    static constexpr int kBadStatusLimit = 10;
    static constexpr double kBadStatusDelayMs = 6000;
    static constexpr double kAttemptTimeoutMs = platform::kRequestTimeoutMs;

    // params: an object of field names and values (text or numbers).
    // A missing listener fails "Error: Not found Listener ".
    void request(const std::string& url, const std::string& method, NetworkListener listener,
                 const nlohmann::json& params, RequestOptions options = {});
    void request2(const std::string& url, const std::string& method, NetworkListener listener, PreparedRequest prepared,
                  RequestOptions options = {});

    // While `when` holds at the moment a call gives up, the call is not over:
    // it starts again (counts reset) once the player has closed the connection
    // alert, and an attempt that hangs gives up the same way instead of ending
    // silently. Calls of networkRequest2 are not concerned.
    void setRetryAfterAlert(std::function<bool()> when) { retryWhen_ = std::move(when); }

    // The connection alert ("通信エラー"), one at a time: asked for while it is
    // open, it adds `afterClose` to the open one. Each afterClose runs once,
    // when the player closes it.
    void showConnectionAlert(std::function<void()> afterClose = nullptr);

    size_t activeCalls() const { return calls_.size(); }
    // Tests: forget every call (cancels their requests and timers).
    void reset();

    struct Call;

private:
    friend struct Call;
    std::vector<std::shared_ptr<Call>> calls_;
    std::function<bool()> retryWhen_;
    uint64_t alert_ = 0;                             // the connection alert while it is open
    std::vector<std::function<void()>> afterAlert_;  // run when it closes
    uint64_t boundaries_ = 0;                        // background boundaries made
    std::string backgroundBoundary(const Call& call);
    bool retries(const Call& call) const;
    void start(const std::shared_ptr<Call>& call);
    void send(const std::shared_ptr<Call>& call);
    void finished(const std::shared_ptr<Call>& call, int status, const std::string& body);
    void timedOut(const std::shared_ptr<Call>& call);
    void giveUp(const std::shared_ptr<Call>& call);
    void succeed(const std::shared_ptr<Call>& call, const std::string& body);
    void end(const std::shared_ptr<Call>& call);
};

Network& fnetwork();

// The remote popup's entry point: the body is the caller's own; gives up with
// the connection-error panel instead of the alert.
void networkRequest2(const std::string& url, const std::string& method, NetworkListener listener,
                     PreparedRequest prepared, RequestOptions options = {});

// The connection-error panel of networkRequest2 (one program-wide slot).
bool connectionErrorPanelShown();
void removeConnectionErrorPanel();

}  // namespace kumori
