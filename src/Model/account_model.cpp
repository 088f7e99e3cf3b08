/*
 * Keeps the player's saved files copied to the server and carries them from one device to another.
 * A write to one of those files calls changed(), which after a quiet spell calls saveNow(); that
 * sends the files as one text with the next version number, and saved() takes over the version the
 * server answers. savedDigest_ is the hash of what the server last took and stops unchanged data
 * from being sent. Version, digest and transfer id are shared by these steps and written to a file
 * by keep(), from which start() reads them.
 */
#include "Model/account_model.hpp"

#include <algorithm>

#include "Model/avatar_model.hpp"
#include "Model/story_model.hpp"
#include "Model/user_model.hpp"
#include "Module/events.hpp"
#include "Module/globals.hpp"
#include "Module/kept.hpp"
#include "Module/library.hpp"
#include "Service/playerInfo.hpp"
#include "platform/files.hpp"
#include "platform/modules.hpp"
#include "platform/system.hpp"

namespace kumori {

namespace {

std::unique_ptr<AccountModel>& instance() { return keptSlot<AccountModel>(); }

bool isSavedFile(const std::string& path) {
    const auto& files = AccountModel::savedFiles();
    return std::find(files.begin(), files.end(), path) != files.end();
}

// A JSON 5 gives 5, while 5.0, "5" and null give nothing.
std::optional<long long> wholeNumber(const nlohmann::json& v) {
    if (!v.is_number_integer()) return std::nullopt;
    return v.get<long long>();
}

}  // namespace

AccountModel& account_model() {
    auto& m = instance();
    if (!m) m = std::make_unique<AccountModel>();
    return *m;
}

void resetAccountModel() {
    auto& m = instance();
    if (m && m->sending) m->sending = false;
    m = std::make_unique<AccountModel>();
}

const std::vector<std::string>& AccountModel::savedFiles() {
    static const std::vector<std::string> files = {PlayerInfo::kFile, StoryModel::kFile, AvatarModel::kFile};
    return files;
}

void AccountModel::start() {
    // Read on every call, while the listeners below are added once per model. A missing or
    // unreadable file leaves the fields as they are; a negative version is taken as 0.
    if (auto text = readText(kFile)) {
        auto kept = platform::parseJson(*text);
        if (kept && kept->is_object()) {
            version = std::max(0LL, wholeNumber(kept->value("version", nlohmann::json())).value_or(0));
            auto id = kept->find("transfer_id");
            if (id != kept->end() && id->is_string()) transferId = id->get<std::string>();
            transferExpires = wholeNumber(kept->value("expires_at", nlohmann::json()));
            savedDigest_ = kept->value("saved", "");
        }
    }
    if (started_) return;
    started_ = true;
    static const Listener onUser = makeListener([](const Event& e) {
        // An event of type "cacheData" does not make the model online. Any other init event does,
        // and asks for a save of whatever was written before.
        if (eventText(e, "name") != event::userModelInitListener || eventText(e, "type") == "cacheData") return;
        auto& m = account_model();
        m.online = true;
        m.changed("");
    });
    user_model().addEventListener(onUser);
    // A phone may end a suspended app without a word: what is waiting goes now.
    platform::Lifecycle::get().addListener([](const platform::LifecycleEvent& e) {
        auto& m = account_model();
        if ((e.type == platform::LifecycleType::Suspend || e.type == platform::LifecycleType::Exit) && m.pending)
            m.saveNow();
    });
    // The watcher outlives a reset model: it asks for the one in place.
    onDocumentWritten([](const std::string& path) {
        if (isSavedFile(path)) account_model().changed(path);
    });
}

void AccountModel::keep() const {
    nlohmann::json k = {{"version", version}, {"saved", savedDigest_}};
    if (transferId) k["transfer_id"] = *transferId;
    if (transferExpires) k["expires_at"] = *transferExpires;
    writeText(kFile, k.dump());
}

// Each change restarts the delay, so a burst of writes ends in one save. Writes made by restore()
// are ignored, as they are the server's own data coming in.
void AccountModel::changed(const std::string&) {
    if (!started_ || restoring_) return;
    pending = true;
    auto& timers = platform::Timers::get();
    if (timer_) timers.cancel(timer_);
    timer_ = timers.performWithDelay(kSaveDelayMs, [](const platform::TimerEvent&) {
        auto& m = account_model();
        // Cleared first, because this timer has fired and saveNow() would otherwise cancel it.
        m.timer_ = 0;
        m.saveNow();
    });
}

// A missing file gets no entry. The JSON object sorts its keys, so equal files give equal text and
// the digests can be compared.
nlohmann::json AccountModel::snapshot() {
    nlohmann::json data = nlohmann::json::object();
    for (const auto& name : savedFiles())
        if (auto text = readText(name)) data[name] = *text;
    return data;
}

// `after` runs once the save is over, however it ended: answered, given up or not needed. While
// another save is on its way, it joins that one's queue.
void AccountModel::saveNow(std::function<void()> after) {
    if (after) afterSave_.push_back(std::move(after));
    if (sending) return;  // the change goes with the next save, after this one
    if (timer_) platform::Timers::get().cancel(timer_);
    timer_ = 0;
    // Bytes that are not valid UTF-8 are replaced, as dump() would throw on them by default.
    const std::string data = snapshot().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string digest = platform::sha256Hex(data);
    if (!online || !UserInfo::id() || !UserInfo::token() || digest == savedDigest_) {
        // Offline, pending stays set for a later save; online with nothing new, it is cleared.
        if (online && digest == savedDigest_) pending = false;
        // Moved out before the calls, since a callback may call saveNow() and add to the queue
        // being walked.
        auto waiting = std::move(afterSave_);
        afterSave_.clear();
        for (auto& fn : waiting) fn();
        return;
    }
    // Cleared before sending, so that a change made meanwhile sets it again and saved() can tell.
    pending = false;
    sending = true;
    // The files may differ by the time the answer comes, so the digest of what was sent is set
    // aside now.
    sendingDigest_ = digest;
    RequestOptions quiet;
    quiet.quiet = true;
    quiet.onGiveUp = [] {
        auto& m = account_model();
        // Left set, sending would make each later saveNow() return early.
        m.sending = false;
        m.pending = true;  // sent again with the next change
        auto waiting = std::move(m.afterSave_);
        m.afterSave_.clear();
        for (auto& fn : waiting) fn();
    };
    // With version 4 kept, the save is offered as 5; version itself moves only when the server
    // answers.
    send("account/save.php", "account_model-save", {{"version", version + 1}, {"data", data}}, quiet,
         [](const nlohmann::json& answer) { account_model().saved(answer); });
}

void AccountModel::saved(const nlohmann::json& answer) {
    sending = false;
    // Saved, or stale: either way the server's version is the one to go on from.
    const bool took = answer.value("result", nlohmann::json()) == "success";
    if (took) savedDigest_ = sendingDigest_;
    if (auto v = wholeNumber(answer.value("version", nlohmann::json())); v && *v >= 0) {
        version = *v;
        keep();
    }
    // A stale save, say 5 offered when the server is at 7, has just set version to 7, and the next
    // change goes out as 8. Other refusals become pending again and are retried after the delay,
    // except for an invalid token, which starts no new timer.
    if (!took && answer.value("reason", "") != "stale version") pending = true;
    auto waiting = std::move(afterSave_);
    afterSave_.clear();
    for (auto& fn : waiting) fn();
    // A change made while this save was on its way.
    if (pending && answer.value("reason", "") != "invalid token" && !timer_) changed("");
}

void AccountModel::issueTransfer(const std::string& password, RequestOptions options) {
    // The progress the other device will get is the one saved now.
    saveNow([password, options]() mutable {
        account_model().send(
            "account/transfer_issue.php", "account_model-transferIssue", {{"password", password}}, std::move(options),
            [](const nlohmann::json& answer) {
                auto& m = account_model();
                auto id = answer.find("transfer_id");
                if (answer.value("result", nlohmann::json()) != "success" || id == answer.end() || !id->is_string())
                    return;
                m.transferId = id->get<std::string>();
                m.transferExpires = wholeNumber(answer.value("expires_at", nlohmann::json()));
                m.keep();
            });
    });
}

void AccountModel::useTransfer(const std::string& id, const std::string& password, RequestOptions options) {
    nlohmann::json fields = {{"transfer_id", id}, {"password", password}};
    const auto& info = platform::systemInfo();
    fields["platform"] = info.platformName;
    fields["model"] = info.model;
    fields["app_ver"] = globals().app_ver;
    // No player's token goes with it: the answer names the player this device becomes.
    RequestOptions o = std::move(options);
    // Copied because the options are moved into the request below; an error or an answer that is
    // no JSON object ends like a request given up.
    auto unanswered = o.onGiveUp;
    fnetwork().request(
        globals().urlBase + "account/transfer_use.php", "POST",
        [this, unanswered](const NetworkEvent& e) {
            auto answer = platform::parseJson(e.response);
            if (e.isError || !answer || !answer->is_object()) {
                if (unanswered) unanswered();
                return;
            }
            nlohmann::json ev = {{"name", "account_model-transferUse"}, {"data", *answer}};
            if (auto r = answer->find("result"); r != answer->end() && !r->is_null()) ev["phase"] = *r;
            dispatchEvent(ev);
        },
        fields, std::move(o));
}

// Asks the server only; the state kept here is cleared by forget().
void AccountModel::deleteAccount(RequestOptions options) {
    send("account/delete.php", "account_model-delete", nlohmann::json::object(), std::move(options));
}

void AccountModel::send(const std::string& path, const std::string& event, nlohmann::json fields,
                        RequestOptions options, std::function<void(const nlohmann::json&)> before) {
    if (auto token = UserInfo::token()) fields["token"] = *token;
    if (auto uid = UserInfo::id()) fields["uid"] = *uid;
    auto unanswered = options.onGiveUp;
    fnetwork().request(
        globals().urlBase + path, "POST",
        [this, event, unanswered, before](const NetworkEvent& e) {
            auto answer = platform::parseJson(e.response);
            if (e.isError || !answer || !answer->is_object()) {
                if (unanswered) unanswered();
                return;
            }
            // Runs before the event, so listeners find the model already up to date.
            if (before) before(*answer);
            nlohmann::json ev = {{"name", event}, {"data", *answer}};
            if (auto r = answer->find("result"); r != answer->end() && !r->is_null()) ev["phase"] = *r;
            dispatchEvent(ev);
        },
        fields, std::move(options));
}

void AccountModel::restore(const nlohmann::json& save) {
    if (!save.is_object()) return;
    // Without data the default is an empty object, and the loop then deletes all the saved files.
    const auto data = save.value("data", nlohmann::json::object());
    restoring_ = true;
    if (data.is_object()) {
        for (const auto& name : savedFiles()) {
            auto it = data.find(name);
            // Only a file that decodes goes in; the others start as on a first run.
            if (it == data.end() || !it->is_string() || !platform::parseJson(it->get<std::string>())) {
                deleteDocument(name.c_str());
                continue;
            }
            writeText(name, it->get<std::string>());
        }
    }
    restoring_ = false;
    // Hashed from the files as they now stand, with the dump settings saveNow() uses, so the next
    // save finds nothing to send.
    savedDigest_ = platform::sha256Hex(snapshot().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    version = std::max(0LL, wholeNumber(save.value("version", nlohmann::json())).value_or(0));
    pending = false;
    if (timer_) platform::Timers::get().cancel(timer_);
    timer_ = 0;
    transferId.reset();
    transferExpires.reset();
    keep();
}

void AccountModel::forget() {
    version = 0;
    online = false;
    // With no digest the next data counts as new, but nothing goes out until an init event sets
    // online again.
    savedDigest_.clear();
    pending = false;
    if (timer_) platform::Timers::get().cancel(timer_);
    timer_ = 0;
    transferId.reset();
    transferExpires.reset();
    deleteDocument(kFile);
}

nlohmann::json AccountModel::state() const {
    nlohmann::json s = {{"version", version}, {"pending", pending}, {"sending", sending}};
    s["transfer_id"] = transferId ? nlohmann::json(*transferId) : nlohmann::json();
    if (transferExpires) s["transfer_expires_at"] = *transferExpires;
    return s;
}

// Returned to a fresh start with every program-wide module (platform::Modules).
[[maybe_unused]] const bool kAccountModelEntered =
    platform::Modules::get().add(platform::Modules::Layer::Model, "Model.account_model", resetAccountModel);

}  // namespace kumori
