/*
 * Checks the module that registers the install with the game's server and drives the push client
 * and the local reminders by the answer. init() checks the settings and sends the registration;
 * the reply then supplies the id, the tags, the reminder texts and the recovery flag without which
 * set() schedules nothing. Most tests therefore go through startWith() before they touch
 * reminders. A restart is played by resetNotification() and another init(), with info.json
 * carrying the id across.
 */
#include "Plugin/notification/notification.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Module/globals.hpp"
#include "Module/library.hpp"
#include "Module/multipart_fields.hpp"
#include "Module/network/network.hpp"
#include "platform/services/push.hpp"
#include "platform/system.hpp"
#include "support/platform_fixture.hpp"

using namespace kumori;
using nlohmann::json;
using platform::services::LocalNotifications;
using platform::services::PushClient;

namespace {

const NotificationSettings kSettings = {"3f6c2a1e-8b7d-4e59-a0c4-6d2e91b7f358", "418203957261"};

class NotificationTest : public PlatformTest {
protected:
    // Starts the module and answers its registration.
    void startWith(const json& reply) {
        // init() returns an optional error, so false means that it started. A failed ASSERT leaves
        // only this helper and not the calling test, whose later failures may then follow from
        // this one.
        ASSERT_FALSE(notification().init(kSettings));
        ASSERT_TRUE(http->respond(200, reply.dump()));
        advance(20);
    }
};

TEST_F(NotificationTest, SettingsAreCheckedBeforeThePushClientStarts) {
    struct Case {
        NotificationSettings settings;
        const char* error;  // nullptr: starts
    };
    // Null and empty text count alike as not set, while a number given in place of the text has an
    // error of its own.
    const Case cases[] = {
        {{nullptr, "418203957261"}, "ERROR : push_application_keyが設定されていません"},
        {{"", "418203957261"}, "ERROR : push_application_keyが設定されていません"},
        {{kSettings.push_application_key, nullptr}, "ERROR : google_product_numberが設定されていません"},
        {{kSettings.push_application_key, ""}, "ERROR : google_product_numberが設定されていません"},
        {{kSettings.push_application_key, 418203957261}, "ERROR : google_product_numberは文字列にして設定して下さい"},
        {kSettings, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error ? c.error : "valid");
        // Each row starts from nothing. The registrations here are not answered, so the network
        // client is reset as well before the next one is sent.
        resetNotification();
        PushClient::get().reset();
        fnetwork().reset();
        const size_t sentBefore = http->sent.size();
        auto error = notification().init(c.settings);
        // A start without an error gives "", which is also what a row with nullptr is compared to.
        EXPECT_EQ(error.value_or(""), c.error ? c.error : "");
        EXPECT_EQ(notification().is_initialized, c.error == nullptr);
        EXPECT_EQ(PushClient::get().isInitialized(), c.error == nullptr);
        // The registration and the folder do not depend on the settings.
        EXPECT_EQ(http->sent.size(), sentBefore + 1);
        EXPECT_TRUE(existsDirectory("notification"));
    }
}

TEST_F(NotificationTest, RegistrationKeepsTheInstallIdForTheNextStart) {
    // A tag the device already has: the tags of the reply must replace it, not be added to it.
    PushClient::get().sendTags({{"old", "1"}});
    const json reply = {{"result", "success"},
                        {"id", "inst-9"},
                        {"tags", {{"game", "kumori"}}},
                        {"recovery", true},
                        {"alert", {{"charge", "満タン"}}}};
    startWith(reply);
    auto fields = testing_support::multipartFields(http->sent[0]);
    EXPECT_EQ(http->sent[0].url, globals().urlBase + "notification/init.php");
    // Without a saved id the field is left out altogether, not sent empty.
    EXPECT_EQ(fields.count("id"), 0u);
    EXPECT_EQ(fields["app_ver"], "1");
    EXPECT_EQ(fields["platform"], platform::systemInfo().platformName);
    EXPECT_EQ(fields["language"], platform::systemInfo().language);
    EXPECT_EQ(notification().id, "inst-9");
    EXPECT_TRUE(notification().is_recovery_push);
    EXPECT_EQ(PushClient::get().tags(), (json{{"game", "kumori"}}));
    // The whole reply is saved, not just the id.
    EXPECT_EQ(json::parse(*readText("info.json")), reply);

    // The next start sends the id; an answer without one leaves the file alone.
    resetNotification();
    startWith({{"result", "success"}});
    EXPECT_EQ(testing_support::multipartFields(http->sent[1])["id"], "inst-9");
    EXPECT_EQ(json::parse(*readText("info.json")), reply);
    // The flag follows the latest answer: the file still says true, but this reply has no recovery
    // member.
    EXPECT_FALSE(notification().is_recovery_push);
}

TEST_F(NotificationTest, BrokenSavedIdsAndRepliesAreIgnored) {
    writeText("info.json", "{ not json");
    // An unreadable file does not stop the registration, which goes out without an id. The reply
    // is an array and not an object, so it yields no id and the file is not overwritten.
    startWith(json::parse("[1, 2]"));
    EXPECT_EQ(testing_support::multipartFields(http->sent[0]).count("id"), 0u);
    EXPECT_TRUE(notification().id.is_null());
    EXPECT_EQ(*readText("info.json"), "{ not json");

    // Members of the wrong kind change nothing but what is usable.
    resetNotification();
    // The id is taken although its neighbours are unusable; alert, sent as an array, ends up as an
    // empty object.
    startWith({{"id", "i2"}, {"tags", "x"}, {"alert", {1, 2}}});
    EXPECT_EQ(notification().id, "i2");
    EXPECT_EQ(notification().alert, json::object());
}

TEST_F(NotificationTest, AReminderIsReplacedAndUsesTheServerText) {
    startWith({{"id", "i"}, {"recovery", true}, {"alert", {{"charge", "満タン"}}}});
    notification().set("charge", 200);
    advance(5000);
    // Setting the same name again leaves one reminder, and its due time is counted from this
    // second call.
    notification().set("charge", 200);
    auto scheduled = LocalNotifications::get().scheduled();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].due, platform::Clock::get().wallSeconds() + 200);
    EXPECT_EQ(scheduled[0].options.alert, "満タン");
    EXPECT_EQ(scheduled[0].options.badge, 1);
    EXPECT_EQ(scheduled[0].options.custom["name"], "charge");

    notification().set("fever", 3600);
    scheduled = LocalNotifications::get().scheduled();
    ASSERT_EQ(scheduled.size(), 2u);
    // The reply had no text for fever, so one of the built-in texts is used. Either is accepted,
    // as the test does not fix which one is picked.
    const std::string fever = scheduled[1].options.alert;
    EXPECT_TRUE(fever == Notification::kBuiltInTexts[0] || fever == Notification::kBuiltInTexts[1]) << fever;

    // remove() gives 0 when it dropped a reminder and -1 when the name has none, whether it was
    // removed before or not set at all.
    EXPECT_EQ(notification().remove("charge"), 0);
    EXPECT_EQ(notification().remove("charge"), -1);
    EXPECT_EQ(notification().remove("never"), -1);
    EXPECT_EQ(LocalNotifications::get().scheduled().size(), 1u);
}

TEST_F(NotificationTest, RemindersCarryTheirDueTimeAndReportSetAndRemove) {
    startWith({{"id", "i"}, {"recovery", true}});
    std::vector<json> events;
    const Listener listener = makeListener([&](const Event& e) { events.push_back(e); });
    notification().addEventListener(listener);

    platform::Clock::get().setWall(1700000000);  // 2023-11-14 22:13:20 UTC
    notification().set("charge", 200);
    auto scheduled = LocalNotifications::get().scheduled();
    ASSERT_EQ(scheduled.size(), 1u);
    // 200 seconds are 3 minutes 20 seconds, which takes 22:13:20 to 22:16:40.
    EXPECT_EQ(scheduled[0].options.custom["time"], "2023-11-14 22:16:40");

    // A reminder that has fired is still the one under its name: removing it
    // forgets it once.
    platform::Clock::get().setWall(1700000000 + 300);
    // The wall clock now stands 100 seconds past the due time, and this short step lets the
    // reminder be delivered.
    advance(20);
    ASSERT_EQ(LocalNotifications::get().delivered().size(), 1u);
    EXPECT_EQ(notification().remove("charge"), 0);
    EXPECT_EQ(notification().remove("charge"), -1);

    // Compared as a whole list: the second remove(), which returned -1, must not report anything,
    // and neither must the delivery.
    const std::vector<json> expected = {{{"name", "notifications-set-finish"}, {"value", "charge"}},
                                        {{"name", "notifications-remove-finish"}, {"value", "charge"}}};
    EXPECT_EQ(events, expected);
    // The listener writes to a local vector by reference, so it has to be taken off before that
    // vector is gone.
    notification().removeEventListener(listener);
}

TEST_F(NotificationTest, NothingIsScheduledUnlessTheServerWantsReminders) {
    startWith({{"id", "i"}, {"recovery", false}});
    notification().set("charge", 200);
    EXPECT_TRUE(LocalNotifications::get().scheduled().empty());
    // No answer at all: the same.
    resetNotification();
    // The registration stays unanswered here, so set() runs while the flag still has its starting
    // value.
    ASSERT_FALSE(notification().init(kSettings));
    notification().set("fever", 3600);
    EXPECT_TRUE(LocalNotifications::get().scheduled().empty());
}

TEST_F(NotificationTest, TheServerMayTurnRemindersOnAsItSpellsTrue) {
    struct Case {
        json recovery;
        bool on;
    };
    // Numbers other than 0 and the texts "1" and "true" turn reminders on. Null, empty text and
    // even an array with an element in it leave them off.
    const Case cases[] = {
        {true, true}, {1, true},    {"1", true},      {"true", true}, {2, true},        {false, false},
        {0, false},   {"0", false}, {"false", false}, {"", false},    {nullptr, false}, {json::array({1}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recovery.dump());
        resetNotification();
        // Scheduled reminders are held by the platform and outlive resetNotification(), so a row
        // that is on would otherwise leave its reminder in the next row's count.
        LocalNotifications::get().reset();
        startWith({{"id", "i"}, {"recovery", c.recovery}});
        EXPECT_EQ(notification().is_recovery_push, c.on);
        notification().set("charge", 200);
        EXPECT_EQ(LocalNotifications::get().scheduled().size(), c.on ? 1u : 0u);
    }
}

TEST_F(NotificationTest, TagsAreReplacedInOrderWhenThePushServiceAnswersLater) {
    // "game" is on the device with one value and in the reply with another. It must end as
    // "kumori", so removing the old tags may not undo the sending of the new ones.
    PushClient::get().sendTags({{"old", "1"}, {"game", "other"}});
    PushClient::get().answerTagsLater(true);
    startWith({{"id", "i"}, {"tags", {{"game", "kumori"}, {"stage", "3"}}}});
    // Nothing changes before the service has told the device's tags.
    EXPECT_EQ(PushClient::get().tags(), (json{{"game", "other"}, {"old", "1"}}));
    // One question about the device's tags was waiting; answering it lets the replacement go
    // through.
    EXPECT_EQ(PushClient::get().answerTags(), 1u);
    EXPECT_EQ(PushClient::get().tags(), (json{{"game", "kumori"}, {"stage", "3"}}));
}

TEST_F(NotificationTest, RemotePushesShowAnAlertByTheirData) {
    struct Case {
        json data;
        const char* title;  // nullptr: no alert
        const char* message;
    };
    // Null data still shows the plain alert, but data with neither known member shows none. With
    // both members present, discount wins and the button id is not shown.
    const Case cases[] = {
        {nullptr, "Push Message", "hello"},
        {{{"discount", 10}}, "Discount!", "hello"},
        {{{"actionSelected", "b2"}}, "Button Pressed!", "ButtonID:b2"},
        {{{"discount", 1}, {"actionSelected", "b2"}}, "Discount!", "hello"},
        {{{"other", 1}}, nullptr, nullptr},
    };
    // The registration is left unanswered: showing a push needs only the started push client.
    ASSERT_FALSE(notification().init(kSettings));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.dump());
        // Closes what the previous row left open, so that the count below is this row's alone.
        platform::Alerts::get().reset();
        ASSERT_TRUE(PushClient::get().deliver("hello", c.data));
        if (!c.title) {
            EXPECT_EQ(platform::Alerts::get().openCount(), 0u);
            continue;
        }
        ASSERT_EQ(platform::Alerts::get().openCount(), 1u);
        EXPECT_EQ(platform::Alerts::get().current()->title, c.title);
        EXPECT_EQ(platform::Alerts::get().current()->message, c.message);
        EXPECT_EQ(platform::Alerts::get().current()->buttons, std::vector<std::string>{"OK"});
    }
}

}  // namespace
