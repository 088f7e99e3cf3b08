/*
 * Tests the event emitter and the assertion helpers. Listeners made with makeListener append to a
 * log, and the tests compare that log after dispatchEvent to see who ran and in what order. Return
 * codes (1 added, -1 refused) and listnersTable show how the list itself changes. The death tests
 * use no fixture and expect the process to end with a given message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Module/assert.hpp"
#include "Module/object.hpp"

using kumori::Event;
using kumori::EventEmitter;
using kumori::Listener;
using kumori::makeListener;

namespace {

class EmitterTest : public ::testing::Test {
protected:
    EventEmitter emitter;
    std::vector<std::string> calls;
    // Each call makes a new listener, even for a tag used before. The lambda holds this, so it
    // must not run after the fixture is gone.
    Listener recorder(const std::string& tag) {
        return makeListener([this, tag](const Event& e) { calls.push_back(tag + ":" + e.value("name", "")); });
    }
};

TEST_F(EmitterTest, DispatchWithoutListenersDoesNothing) {
    emitter.dispatchEvent({{"name", "director-next-finish"}});
    EXPECT_TRUE(emitter.listnersTable().empty());
}

TEST_F(EmitterTest, ListenersRunInOrderAddedWithTheSameEvent) {
    std::vector<const Event*> seen;
    auto a = makeListener([&](const Event& e) {
        seen.push_back(&e);
        calls.push_back("a");
    });
    auto b = makeListener([&](const Event& e) {
        seen.push_back(&e);
        calls.push_back("b");
    });
    // b goes in before a, so the expected order can only come from the order of adding.
    EXPECT_EQ(emitter.addEventListener(b), 1);
    EXPECT_EQ(emitter.addEventListener(a), 1);
    Event ev = {{"name", "strength-update-finish"}, {"value", 3}};
    emitter.dispatchEvent(ev);
    EXPECT_EQ(calls, (std::vector<std::string>{"b", "a"}));
    ASSERT_EQ(seen.size(), 2u);
    // Equal addresses mean that both listeners got one Event object, not a copy each.
    EXPECT_EQ(seen[0], seen[1]);
}

TEST_F(EmitterTest, SameListenerTwiceIsRefusedAndCalledOnce) {
    auto l = recorder("l");
    EXPECT_EQ(emitter.addEventListener(l), 1);
    EXPECT_EQ(emitter.addEventListener(l), -1);
    emitter.dispatchEvent({{"name", "x"}});
    EXPECT_EQ(calls, std::vector<std::string>{"l:x"});
}

TEST_F(EmitterTest, SameBehaviourInTwoFunctionsMakesTwoListeners) {
    auto fn = [this](const Event&) { calls.push_back("same"); };
    EXPECT_EQ(emitter.addEventListener(makeListener(fn)), 1);
    EXPECT_EQ(emitter.addEventListener(makeListener(fn)), 1);
    emitter.dispatchEvent({{"name", "x"}});
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(EmitterTest, RemovingUnknownListenerLeavesTheListAlone) {
    auto a = recorder("a");
    auto b = recorder("b");
    emitter.addEventListener(a);
    emitter.addEventListener(b);
    emitter.removeEventListener(recorder("a"));  // same code, other listener
    emitter.removeEventListener(nullptr);
    EXPECT_EQ(emitter.listnersTable(), (std::vector<Listener>{a, b}));
    emitter.removeEventListener(a);
    emitter.dispatchEvent({{"name", "x"}});
    EXPECT_EQ(calls, std::vector<std::string>{"b:x"});
    EXPECT_EQ(emitter.addEventListener(a), 1);  // can come back, at the end
    EXPECT_EQ(emitter.listnersTable(), (std::vector<Listener>{b, a}));
}

TEST_F(EmitterTest, ChangesDuringADispatch) {
    Listener late = recorder("late");
    Listener victim = recorder("victim");
    Listener self;
    self = makeListener([&](const Event& e) {
        calls.push_back("self:" + e.value("name", ""));
        emitter.removeEventListener(self);  // removing itself while running
        // Drops the test's own handle while the function still runs. The captures are used again
        // below, so the emitter has to keep the running listener alive.
        self.reset();
        emitter.removeEventListener(victim);
        emitter.addEventListener(late);
    });
    emitter.addEventListener(self);
    emitter.addEventListener(victim);
    emitter.dispatchEvent({{"name", "first"}});
    // victim was listed when the dispatch began but is removed before its turn, so it is skipped;
    // late has to wait for the next dispatch.
    EXPECT_EQ(calls, std::vector<std::string>{"self:first"});
    emitter.dispatchEvent({{"name", "second"}});
    EXPECT_EQ(calls, (std::vector<std::string>{"self:first", "late:second"}));
}

TEST_F(EmitterTest, NestedDispatchIsDeliveredAtOnce) {
    auto outer = makeListener([&](const Event& e) {
        calls.push_back("outer:" + e.value("name", ""));
        if (e.value("name", "") == "a") emitter.dispatchEvent({{"name", "b"}});
        calls.push_back("outer-end");
    });
    emitter.addEventListener(outer);
    emitter.addEventListener(recorder("r"));
    emitter.dispatchEvent({{"name", "a"}});
    // Event b goes through both listeners while outer is still handling a, so r sees b before a.
    EXPECT_EQ(calls, (std::vector<std::string>{"outer:a", "outer:b", "outer-end", "r:b", "outer-end", "r:a"}));
}

TEST(EmitterDeathTest, MissingListenerFailsTheAssertion) {
    EventEmitter emitter;
    EXPECT_DEATH(emitter.addEventListener(nullptr), "ERROR : not found listener!");
    // A listener wrapping an empty function counts as missing, just like a null one.
    EXPECT_DEATH(emitter.addEventListener(makeListener(nullptr)), "ERROR : not found listener!");
}

TEST(FatalDeathTest, PrintsTheMessageAndAborts) {
    EXPECT_DEATH(kumori::fatal("Fatal error : not found key"), "Fatal error : not found key");
    EXPECT_DEATH(kumori::check(false, "Fatal Error : not found num"), "Fatal Error : not found num");
    // A true condition must return normally; an abort here would end the test program.
    kumori::check(true, "never");
}

}  // namespace
