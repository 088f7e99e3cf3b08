// The cache of users read lately: when a kept copy may be stale it is read again.
#include "server_fixture.hpp"
#include "user_cache.hpp"

namespace kumori::server::test {
namespace {

// Checks when a cache answers from its kept copy and when it reads again. Each test passes find a
// callback into a counting Reads, so an unchanged count means the kept copy served.
struct Reads {
    int count = 0;
    std::int64_t item = 1;
    std::function<void()> during;  // runs inside the read, as a write racing it would
    std::optional<User> operator()() {
        ++count;
        if (during) during();
        User u;
        u.uid = "u1";
        u.item = item;
        return u;
    }
};

// The first find returns item 1 although the forget ran during its read, but that copy must not be
// kept: the second find reads item 2, and the third reuses it, leaving count at 2. Without
// forget_all at the top, the second round would start with item 2 still kept.
TEST(UserCacheTest, AWriteForgottenWhileItWasReadMakesTheCopyUnusable) {
    TempDir dir;
    UserCache cache((dir.path() / "k.db").string());
    ASSERT_TRUE(cache.enabled());
    for (const char* forgotten : {"its uid", "everyone"}) {
        SCOPED_TRACE(forgotten);
        cache.forget_all();
        Reads reads;
        reads.during = [&] { std::string(forgotten) == "its uid" ? cache.forget("u1") : cache.forget_all(); };
        auto read = [&] { return reads(); };
        EXPECT_EQ(cache.find("u1", read)->item, 1);
        reads.during = nullptr;
        reads.item = 2;
        EXPECT_EQ(cache.find("u1", read)->item, 2);
        EXPECT_EQ(cache.find("u1", read)->item, 2);
        EXPECT_EQ(reads.count, 2);
    }
}

// A commit through mine leaves its copy usable, so count stays 1; one through theirs forces a
// second read.
TEST(UserCacheTest, ACommitOfAnotherCacheOnTheFileIsSeenAndOwnCommitsAreNot) {
    TempDir dir;
    const std::string path = (dir.path() / "k.db").string();
    UserCache mine(path), theirs(path);
    Reads reads;
    auto read = [&] { return reads(); };
    mine.find("u1", read);
    mine.committed();
    mine.find("u1", read);
    EXPECT_EQ(reads.count, 1);
    theirs.committed();
    mine.find("u1", read);
    EXPECT_EQ(reads.count, 2);
}

// Both path forms leave the cache disabled, so two finds of one uid cost two reads.
TEST(UserCacheTest, WithoutASharedCountEveryFindReads) {
    TempDir dir;
    for (const std::string& path : {std::string("file:") + (dir.path() / "k.db").string(), std::string(":memory:")}) {
        UserCache cache(path);
        EXPECT_FALSE(cache.enabled());
        Reads reads;
        auto read = [&] { return reads(); };
        cache.find("u1", read);
        cache.find("u1", read);
        EXPECT_EQ(reads.count, 2) << path;
    }
}

}  // namespace
}  // namespace kumori::server::test
