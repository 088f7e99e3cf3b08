/*
 * Runs each server call as a chain of attempts until it is answered, given up or timed out.
 * start() registers a Call and send() makes one attempt; finished() sorts the result into a
 * delayed new send(), giveUp() or succeed(), while timedOut() handles an attempt that hangs. All
 * the ways out pass through end(), which stops the timers and drops the Call from calls_.
 * Callbacks of the transport and the timers hold the Call weakly and check its state, so a late
 * one does nothing. Calls that give up share one alert, except prepared ones, which show a panel
 * kept in a single slot.
 */
#include "Module/network/network.hpp"

#include <algorithm>
#include <map>

#include "Module/account.hpp"
#include "Module/assert.hpp"
#include "Module/btn.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Module/veil.hpp"
#include "Widget/remote_popup.hpp"
#include "platform/alert.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/modules.hpp"
#include "platform/net/url.hpp"
#include "platform/timer.hpp"
#include "platform/transition.hpp"

namespace kumori {

// The state of one call across its attempts. calls_ owns it while it runs; after end() it lives on
// only if something else holds it, such as a restart waiting for the alert to close. An id of 0
// means that no such request or timer is pending.
struct Network::Call {
    bool prepared = false;  // networkRequest2
    std::string url, method;
    NetworkListener listener;
    nlohmann::json params;
    PreparedRequest request;
    RequestOptions options;
    // The two kinds of failure are counted apart and neither clears the other; only start() sets
    // both back to 0.
    int noAnswer = 0;
    int badStatus = 0;
    platform::RequestId attempt = 0;
    platform::TimerId timeout = 0;
    platform::TimerId retry = 0;
    uint64_t seq = 0;       // attempt number; answers of older attempts are dropped
    bool awaiting = false;  // the current attempt has not ended
    bool done = false;
};

namespace {

// Connection-error panel texts and colours.
const std::map<std::string, std::string>& texts() {
    static const std::map<std::string, std::string> t = {
        {"ConnectionError", "通信エラー"},
        {"PleaseRefreshInBetterReception", "電波のいい環境で再度お試し下さい。"},
        {"Refresh", "再接続"},
    };
    return t;
}
const platform::Color kTitleColour{232, 96, 128, 255};

platform::GroupPtr& panelSlot() {
    static platform::GroupPtr panel;
    return panel;
}

void showConnectionErrorPanel();

}  // namespace

// The running count boundaries_ keeps boundaries apart even for the same URL within the same clock
// tick. send() calls this before it raises seq, so the first attempt hashes seq 0.
std::string Network::backgroundBoundary(const Call& call) {
    auto& clock = platform::Clock::get();
    return "MPFD-" +
           platform::sha1Hex("background" + call.url + std::to_string(call.seq) + std::to_string(++boundaries_) +
                             std::to_string(clock.wallSeconds()) + std::to_string(clock.monotonicMs()));
}

void Network::request(const std::string& url, const std::string& method, NetworkListener listener,
                      const nlohmann::json& params, RequestOptions options) {
    check(static_cast<bool>(listener), "Error: Not found Listener ");
    auto call = std::make_shared<Call>();
    call->url = url;
    call->method = method;
    call->listener = std::move(listener);
    // Anything but an object is replaced by an empty one, so the form is sent without fields.
    call->params = params.is_object() ? params : nlohmann::json::object();
    call->options = std::move(options);
    start(call);
}

void Network::request2(const std::string& url, const std::string& method, NetworkListener listener,
                       PreparedRequest prepared, RequestOptions options) {
    check(static_cast<bool>(listener), "Error: Not found Listener ");
    auto call = std::make_shared<Call>();
    call->prepared = true;
    call->url = url;
    call->method = method;
    call->listener = std::move(listener);
    call->request = std::move(prepared);
    call->options = std::move(options);
    start(call);
}

// Also the way back in for a call restarted after the alert. end() has taken it out of calls_ by
// then, so it is not listed twice. seq is deliberately left running: an answer to an attempt from
// before the restart still fails the comparison in send().
void Network::start(const std::shared_ptr<Call>& call) {
    call->done = false;
    call->noAnswer = call->badStatus = 0;
    calls_.push_back(call);
    send(call);
}

void Network::send(const std::shared_ptr<Call>& call) {
    // The retry timer that led here has fired, so its id is forgotten and end() will not cancel
    // it.
    call->retry = 0;
    platform::HttpRequest req;
    req.method = call->method;
    req.url = call->url;
    // The body may carry the token, and the answer must be the addressee's own:
    // a redirect is an answer like any other status, never followed.
    req.followRedirects = false;
    // A game server's answer is a small JSON text; a longer one is no answer.
    req.maxBytes = platform::kMaxAnswerBytes;
    if (call->prepared) {
        req.headers = call->request.headers;
        req.body = call->request.body;
    } else {
        // A new body, and so a new boundary, for every attempt. A background call's boundary draws nothing from
        // the program's generator: the game's draws after a seed stay what they were without it.
        MultipartFormData form =
            call->options.background ? MultipartFormData(backgroundBoundary(*call)) : MultipartFormData();
        for (const auto& [name, value] : call->params.items()) form.addField(name, value);
        req.body = form.getBody();
        req.headers = form.getHeaders();
    }
    std::weak_ptr<Call> weak = call;
    // Both must be set before the request goes out, because the callback may run inside Http::send
    // and would be dropped if awaiting were still false.
    const uint64_t seq = ++call->seq;
    call->awaiting = true;
    auto id = platform::Http::get().send(req, [this, weak, seq](const platform::HttpResponse& r) {
        auto c = weak.lock();
        if (c && c->seq == seq && c->awaiting) finished(c, r.status, r.body);
    });
    // The transport may have answered at once; then the attempt is over.
    if (call->done || call->seq != seq || !call->awaiting) return;
    // Reached only while the attempt is still open. Storing the ids after an immediate answer
    // would undo the zeros written by finished() and start a timeout for an attempt that is over.
    call->attempt = id;
    call->timeout =
        platform::Timers::get().performWithDelay(kAttemptTimeoutMs, [this, weak](const platform::TimerEvent&) {
            if (auto c = weak.lock()) timedOut(c);
        });
}

// Sorts an ended attempt by status: negative means no answer came, 200 is success, and everything
// else, redirects and other 2xx codes included, is a bad status.
void Network::finished(const std::shared_ptr<Call>& call, int status, const std::string& body) {
    if (call->done) return;
    call->awaiting = false;
    // Without this the old attempt's timeout could fire during the wait for a retry and end the
    // call.
    if (call->timeout) platform::Timers::get().cancel(call->timeout);
    call->timeout = 0;
    call->attempt = 0;
    std::weak_ptr<Call> weak = call;
    auto retryAfter = [&](double ms) {
        call->retry = platform::Timers::get().performWithDelay(ms, [this, weak](const platform::TimerEvent&) {
            if (auto c = weak.lock(); c && !c->done) send(c);
        });
    };
    if (status < 0) {
        // Counted before the comparison, so the 100th failure gives up at once, after 99 waits of
        // 50 ms.
        if (++call->noAnswer >= kNoAnswerLimit) return giveUp(call);
        retryAfter(kNoAnswerDelayMs);
    } else if (status != 200) {
        // Likewise the tenth bad status ends it, after nine waits of 6 s, or 54 s of waiting in
        // all.
        if (++call->badStatus >= kBadStatusLimit) return giveUp(call);
        retryAfter(kBadStatusDelayMs);
    } else {
        succeed(call, body);
    }
}

// A hanging attempt is not repeated like a failed one. Unless retries() allows a restart through
// the alert, the call ends here without a message and only onGiveUp hears of it.
void Network::timedOut(const std::shared_ptr<Call>& call) {
    if (call->done) return;
    call->timeout = 0;
    // Cleared before the cancel, so an answer delivered during it is ignored.
    call->awaiting = false;
    if (call->attempt) platform::Http::get().cancel(call->attempt);
    call->attempt = 0;
    debugPrintLine({"network: timed out", call->url});
    if (retries(*call)) return giveUp(call);
    auto onGiveUp = call->options.onGiveUp;
    end(call);
    if (onGiveUp) onGiveUp();
}

// Asks the condition afresh each time, so the result can change while a call runs. With no
// condition set it is false.
bool Network::retries(const Call& call) const {
    return !call.prepared && !call.options.quiet && !call.options.background && retryWhen_ && retryWhen_();
}

void Network::giveUp(const std::shared_ptr<Call>& call) {
    debugPrintLine({"network: gave up", call->url});
    const bool prepared = call->prepared;
    // Decided once, before the alert opens, and used for both choices below: whether closing the
    // alert restarts the call, and whether onGiveUp runs now.
    const bool again = retries(*call);
    auto onGiveUp = call->options.onGiveUp;
    const bool background = call->options.background;
    end(call);
    // Tested before prepared, so a background call shows neither panel nor alert.
    if (background) {
        if (onGiveUp) onGiveUp();
        return;
    }
    if (prepared)
        showConnectionErrorPanel();
    else if (!call->options.quiet)
        showConnectionAlert(again ? std::function<void()>([this, call] { start(call); }) : nullptr);
    // Held back when the call will start again, since it is not over yet; a caller's loading veil
    // stays up until the restarted call ends.
    if (onGiveUp && !again) onGiveUp();
}

// One connection alert at a time: calls that give up while it is open add to it.
void Network::showConnectionAlert(std::function<void()> afterClose) {
    // Queued before the check for an open alert, so it runs on closing whether the alert is new or
    // already showing.
    if (afterClose) afterAlert_.push_back(std::move(afterClose));
    auto& alerts = platform::Alerts::get();
    if (alert_ && alerts.isOpen(alert_)) return;
    alert_ = alerts.show("通信エラー", "電波のいい環境で再度お試し下さい。", {"OK"}, [this](int) {
        alert_ = 0;
        // The list is moved out before it is run: a restarted call may give up at once and queue
        // another entry, which would otherwise change the vector under the loop. With alert_
        // already 0, that call can open an alert of its own.
        auto again = std::move(afterAlert_);
        afterAlert_.clear();
        for (const auto& fn : again) fn();
    });
}

void Network::succeed(const std::shared_ptr<Call>& call, const std::string& body) {
    auto listener = call->listener;
    bool prepared = call->prepared;
    const bool background = call->options.background;
    // Ended before the listener runs, so a listener that starts a request or reads activeCalls()
    // no longer finds this call.
    end(call);
    listener(NetworkEvent{200, body, false});
    if (background) return;

    // Only the game server's own answers may log the player out or open
    // popups and ads; an answer from another host reaches its listener alone.
    if (!platform::net::sameOrigin(call->url, globals().urlBase)) return;
    // The listener already has the raw body, so an answer that is not a JSON object only skips the
    // envelope handling.
    auto answer = platform::parseJson(body);
    if (!answer || !answer->is_object()) return;
    const auto& a = *answer;
    // Gives a pointer into answer, valid as long as answer is, or null when the field is missing
    // or not text.
    auto text = [&](const char* key) -> const std::string* {
        auto it = a.find(key);
        return it != a.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    // Only a JSON true counts; 1 or "true" does not. The return makes a logout override any popup,
    // ad or token reason in the same answer.
    if (auto it = a.find("forced_logout"); it != a.end() && *it == true) {
        account().logout();
        return;
    }
    if (const auto* url = text("remote_popup")) showRemotePopup(*url);
    // Prepared calls skip this field but still obey the others.
    if (!prepared)
        if (const auto* slot = text("ads_type")) showRemoteAds(*slot);
    // The server no longer knows the player's token (moved to another device, deleted, a restored
    // database): on any call, not only a popup's, or every later call fails too.
    if (const auto* reason = text("reason"); reason && *reason == "invalid token") {
        // The player moved to another device by a transfer: this one is no longer theirs.
        if (auto m = a.find("moved"); m != a.end() && *m == true)
            account().moved();
        else
            account().invalidToken();
    }
}

// Safe to repeat: the timer ids are 0 by then and the erase finds nothing. It does not cancel the
// HTTP request, so timedOut() and reset() do that themselves first.
void Network::end(const std::shared_ptr<Call>& call) {
    call->done = true;
    auto& timers = platform::Timers::get();
    if (call->timeout) timers.cancel(call->timeout);
    if (call->retry) timers.cancel(call->retry);
    call->timeout = call->retry = 0;
    calls_.erase(std::remove(calls_.begin(), calls_.end(), call), calls_.end());
}

void Network::reset() {
    // Loops over a copy because end() erases from calls_. Neither listeners nor onGiveUp are
    // called for the calls dropped here.
    auto calls = calls_;
    for (const auto& c : calls) {
        if (c->attempt) platform::Http::get().cancel(c->attempt);
        c->attempt = 0;
        end(c);
    }
    calls_.clear();
    afterAlert_.clear();
    alert_ = 0;
    // The condition goes too, so setRetryAfterAlert must be called again after a reset.
    retryWhen_ = nullptr;
    removeConnectionErrorPanel();
}

Network& fnetwork() { return keptObject<Network>(); }

void networkRequest2(const std::string& url, const std::string& method, NetworkListener listener,
                     PreparedRequest prepared, RequestOptions options) {
    fnetwork().request2(url, method, std::move(listener), std::move(prepared), std::move(options));
}

bool connectionErrorPanelShown() { return panelSlot() != nullptr; }

void removeConnectionErrorPanel() {
    if (auto& p = panelSlot()) {
        p->removeSelf();
        p.reset();
    }
}

namespace {

void showConnectionErrorPanel() {
    // An earlier panel is taken off the screen first; overwriting the slot alone would lose track
    // of it while it still showed.
    removeConnectionErrorPanel();
    const auto& g = globals();
    const double W = g.W, H = g.H;
    const double cx = W / 2, cy = H / 2;

    auto panel = platform::newGroup(nullptr);
    panelSlot() = panel;
    createBlackFilter(0, 0, W, H, panel.get());

    auto box = platform::newRoundedRect(panel.get(), cx, cy, W - 80, 600, 8);
    box->fill = {255, 255, 255, 255};

    platform::TextOptions title;
    title.text = texts().at("ConnectionError");
    title.x = cx;
    title.y = cy - 230;
    title.font = "bold";
    title.fontSize = 54;
    title.align = platform::TextAlign::Center;
    platform::newText(panel.get(), title)->fill = kTitleColour;

    // The panel is still usable when the picture cannot be loaded, so a null result just leaves it
    // out.
    if (auto picture = platform::newImage(panel.get(), g.ImgDir + "background/networkError.png")) {
        picture->x = cx;
        picture->y = cy - 70;
    }

    platform::TextOptions message;
    message.text = texts().at("PleaseRefreshInBetterReception");
    message.x = cx;
    message.y = cy + 180;
    message.width = W - 160;
    message.height = 200;
    message.fontSize = 36;
    message.align = platform::TextAlign::Center;
    platform::newText(panel.get(), message)->fill = {110, 110, 110, 255};

    // The retry button only closes the panel; nothing is sent again.
    std::weak_ptr<platform::Group> weak = panel;
    btn::PushImageOptions retry;
    retry.image = g.ImgDir + "Btn/retryConnectBtn.png";
    retry.x = W / 2 - 248.5;
    retry.y = cy + 200;
    retry.str = texts().at("Refresh");
    retry.fontSize = 40;
    retry.group = panel.get();
    retry.action = [weak] {
        auto p = weak.lock();
        if (!p || p->removed()) return;
        // The slot is emptied at the tap, not after the 200 ms fade, so
        // connectionErrorPanelShown() turns false at once. The comparison leaves the slot alone if
        // a newer panel has taken it.
        if (panelSlot() == p) panelSlot().reset();
        platform::TweenParams fade;
        fade.time = 200;
        fade.alpha = 0;
        fade.onComplete = [](platform::DisplayObject* o) { o->removeSelf(); };
        platform::Transitions::get().to(p, fade);
    };
    auto button = btn::newPushImage(retry);
    // The label sits 10 above the button's middle.
    for (const auto& child : button->children())
        if (child->type == platform::NodeType::Text) child->y -= 10;
}

}  // namespace

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kNetworkEntered =
    platform::Modules::get().add(platform::Modules::Layer::Module, "Module.network", [] { fnetwork().reset(); });

}  // namespace kumori
