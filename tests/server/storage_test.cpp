// The SQLite storage: durability across reopening, sharing one file, the ledger.
#include "crypto.hpp"
#include "server_fixture.hpp"

namespace kumori::server::test {
namespace {

class Storage : public ::testing::Test {
 protected:
  std::string db() const { return (dir_.path() / "k.db").string(); }
  TempDir dir_;
};

TEST_F(Storage, StateSurvivesReopening) {
  std::string deal;
  {
    SqliteStorage s(db());
    ASSERT_TRUE(s.create_user("u1", sha256_hex("tok"), Registration{}, 2));
    deal = s.issue_deal_token("u1", "d1")->deal_token;
    ASSERT_EQ(s.consume("u1", deal, "tx", "-1", "d2").status, ConsumeStatus::consumed);
    ASSERT_EQ(s.grant_once("u1", "share", "a", 1).status, GrantStatus::granted);
  }
  SqliteStorage s(db());
  auto u = s.find_user("u1");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->item, 2);
  EXPECT_EQ(u->consume_count, 1);
  EXPECT_EQ(u->token_hash, sha256_hex("tok"));
  EXPECT_EQ(s.ledger_sum("u1"), 2);
  // The one-use marks survive too.
  EXPECT_EQ(s.consume("u1", "d2", "tx", "-1", "d3").status, ConsumeStatus::already_purchased);
  EXPECT_EQ(s.grant_once("u1", "share", "a", 1).status, GrantStatus::already_granted);
  EXPECT_EQ(s.consume("u1", "d2", "tx2", "-1", "d3").status, ConsumeStatus::consumed);
}

// Two handles on one file behave like two server processes.
TEST_F(Storage, TwoHandlesShareOneFile) {
  SqliteStorage first(db());
  SqliteStorage second(db());
  ASSERT_TRUE(first.create_user("u1", sha256_hex("tok"), Registration{}, 1));
  EXPECT_FALSE(second.create_user("u1", sha256_hex("other"), Registration{}, 5));
  const std::string deal = second.issue_deal_token("u1", "d1")->deal_token;
  EXPECT_EQ(first.consume("u1", deal, "tx-a", "-1", "d2").status, ConsumeStatus::consumed);
  EXPECT_EQ(second.consume("u1", deal, "tx-b", "-1", "d3").status, ConsumeStatus::already_purchased);
  EXPECT_EQ(second.consume("u1", "d2", "tx-b", "-1", "d3").status, ConsumeStatus::not_enough);
  EXPECT_EQ(second.find_user("u1")->item, 0);
}

TEST_F(Storage, UnknownUsersChangeNothing) {
  SqliteStorage s(db());
  EXPECT_FALSE(s.find_user("ghost"));
  EXPECT_FALSE(s.issue_deal_token("ghost", "d"));
  EXPECT_EQ(s.consume("ghost", "d", "tx", "-1", "d2").status, ConsumeStatus::unknown_user);
  EXPECT_EQ(s.grant_once("ghost", "share", "a", 1).status, GrantStatus::unknown_user);
  EXPECT_EQ(s.ledger_sum("ghost"), 0);
}

TEST_F(Storage, ARegistrationWithoutItemsWritesNoLedgerRow) {
  SqliteStorage s(db());
  ASSERT_TRUE(s.create_user("u0", sha256_hex("t"), Registration{}, 0));
  EXPECT_EQ(s.find_user("u0")->item, 0);
  EXPECT_EQ(s.consume("u0", "", "tx", "-1", "d").status, ConsumeStatus::already_purchased);
  ASSERT_TRUE(s.issue_deal_token("u0", "d1"));
  EXPECT_EQ(s.consume("u0", "d1", "tx", "-1", "d2").status, ConsumeStatus::not_enough);
}

TEST_F(Storage, CampaignMarksAndInstalls) {
  SqliteStorage s(db());
  EXPECT_TRUE(s.mark_campaign("u1", "c"));
  EXPECT_FALSE(s.mark_campaign("u1", "c"));
  EXPECT_TRUE(s.mark_campaign("u2", "c"));
  const std::string id = s.register_install("", "id-1", "Android", "ja", "1");
  EXPECT_EQ(id, "id-1");
  EXPECT_EQ(s.register_install("id-1", "id-2", "Android", "ja", "2"), "id-1");
  EXPECT_EQ(s.register_install("unknown", "id-3", "Android", "ja", "2"), "id-3");
}

TEST_F(Storage, AFileThatIsNotADatabaseIsAnError) {
  { std::ofstream(db()) << "this is not sqlite, just some text that is long enough to be a header"; }
  EXPECT_THROW(SqliteStorage{db()}, std::runtime_error);
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal("", "a"));
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(random_hex(32).size(), 64u);
  EXPECT_NE(random_hex(16), random_hex(16));
}

}  // namespace
}  // namespace kumori::server::test
