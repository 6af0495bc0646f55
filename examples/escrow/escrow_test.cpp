// The escrow's own tests: escrow.cpp built by zo++ into ESCROW_CONTAINER and
// run for real by <corvane/testing.hpp>.
#include <corvane/testing.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace corvane::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The secret "abc" and its SHA-256 (FIPS 180-2's first example).
const char Secret[] = "abc";
// Every offer in these tests locks its tokens under this value, so each deal opens with Secret;
// offer() also needs it to be 64 lower-case hex digits.
const char Lock[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class EscrowTest : public ::testing::Test {
protected:
  // Each test gets a fresh chain. The escrow member is built from chain, which works only because
  // chain is declared before escrow, and members initialize in declaration order.
  EscrowTest() : escrow(chain.deploy("escrow", ESCROW_CONTAINER)) {
    chain.create_accounts({"alice", "bob", "carol"});
    // Block time is now 100. The refused-offer test depends on this: a deadline of 100 is not
    // after the block time.
    chain.set_block(1, 100);
    // The contract's own account funds the buyers.
    EXPECT_TRUE(escrow.call("fund", "alice", 100).ok());
    EXPECT_TRUE(escrow.call("fund", "carol", 100).ok());
  }

  uint64_t balance(const std::string &account) {
    return escrow.call("balance", account).as<uint64_t>();
  }
  std::vector<uint64_t> deals_of(const std::string &account) {
    return escrow.call("deals_of", account).as<std::vector<uint64_t>>();
  }
  // Offers `amount` from `buyer` to `seller` until `deadline`; the deal's id.
  uint64_t offer(const std::string &buyer, const std::string &seller, uint64_t amount,
                 uint64_t deadline) {
    CallResult r = escrow.from(buyer).call("offer", seller, amount, Lock, deadline);
    EXPECT_TRUE(r.ok()) << r;
    // A failed offer yields 0, which no deal can have, since deal ids start at 1.
    return r.ok() ? r.as<uint64_t>() : 0;
  }

  Chain chain;
  Contract escrow;
};

TEST_F(EscrowTest, TheSellerClaimsWithTheSecret) {
  // Alice was funded with 100 and locks 40. That leaves her 60 free, and the deal takes id 1, the
  // first id the counter hands out.
  CallResult offered = escrow.from("alice").call("offer", "bob", 40, Lock, 500);
  ASSERT_TRUE(offered.ok()) << offered;
  EXPECT_EQ(offered.as<uint64_t>(), 1u);
  ASSERT_EQ(offered.events().size(), 1u);
  EXPECT_EQ(offered.events()[0].name, "opened");
  EXPECT_EQ(offered.events()[0].fields().json(), R"([1,"alice","bob",40])");
  EXPECT_EQ(balance("alice"), 60u);
  EXPECT_THAT(deals_of("alice"), ElementsAre(1u));
  EXPECT_THAT(deals_of("bob"), ElementsAre(1u));

  // Bob has the seller's authority, so this call gets past require_auth and fails only at the hash
  // comparison.
  EXPECT_EQ(escrow.from("bob").call("claim", 1, "abd").abort_message(),
            "the secret does not open the lock");
  // Carol has the right secret, but claim checks the seller's authority before the lock, so she is
  // refused first.
  EXPECT_EQ(escrow.from("carol").call("claim", 1, Secret).abort_message(),
            "missing authority of bob");
  CallResult claimed = escrow.from("bob").call("claim", 1, Secret);
  ASSERT_TRUE(claimed.ok()) << claimed;
  EXPECT_EQ(claimed.events()[0].fields().json(), R"([1,"bob",40])");
  EXPECT_EQ(balance("bob"), 40u);
  EXPECT_THAT(deals_of("alice"), IsEmpty());
  EXPECT_THAT(deals_of("bob"), IsEmpty());
  EXPECT_EQ(escrow.table("deals").size(), 0u);
  // settle() erased the deal and its index entries, so a second claim finds nothing.
  EXPECT_EQ(escrow.from("bob").call("claim", 1, Secret).abort_message(), "no open deal 1");
}

TEST_F(EscrowTest, TheBuyerTakesItBackOnlyAfterTheDeadline) {
  uint64_t id = offer("alice", "bob", 40, 500);
  EXPECT_EQ(escrow.from("alice").call("refund", id).abort_message(), "deal 1 runs until 500");
  // At block time 500, claim is refused because it needs time strictly before the deadline, while
  // refund needs time at or after it. At any moment exactly one of the two can succeed.
  chain.set_block(2, 500);
  EXPECT_EQ(escrow.from("bob").call("claim", id, Secret).abort_message(), "deal 1 expired");
  CallResult refunded = escrow.from("alice").call("refund", id);
  ASSERT_TRUE(refunded.ok()) << refunded;
  EXPECT_EQ(refunded.events()[0].name, "refunded");
  // Alice has her 60 free tokens plus the 40 returned.
  EXPECT_EQ(balance("alice"), 100u);
  EXPECT_EQ(balance("bob"), 0u);
}

TEST_F(EscrowTest, RefusedOffersChangeNothing) {
  // Every refused offer aborts. Storage equal to this snapshot shows that none left a partial
  // write, including the amount case, which fails inside debit().
  const auto before = escrow.storage();
  const struct {
    std::string seller;
    uint64_t amount;
    std::string lock;
    uint64_t deadline;
    std::string message;
  } refused[] = {
      {"alice", 10, Lock, 500, "a deal needs two parties"},
      {"bob", 0, Lock, 500, "a deal locks some tokens"},
      {"bob", 101, Lock, 500, "alice has 100, not 101"},
      {"bob", 10, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", 500,
       "the lock is a SHA-256 in lower-case hex"},
      {"bob", 10, Lock, 100, "the deadline has passed"},
  };
  for (const auto &r : refused) {
    CallResult result = escrow.from("alice").call("offer", r.seller, r.amount, r.lock, r.deadline);
    EXPECT_EQ(result.abort_message(), r.message);
  }
  EXPECT_EQ(escrow.storage(), before);
}

// Expired deals go back to their buyers, the earliest deadline first and a
// bounded number a call; the index of deals by party and the pages of open
// deals follow.
TEST_F(EscrowTest, ExpiryWalksTheDealsInOrder) {
  // Deals 1 to 6, alternately alice's and carol's; 5 and 6 run longest,
  // and 1 expires last of the others.
  const uint64_t deadlines[] = {250, 200, 200, 200, 900, 900};
  // Even n goes to alice and odd n to carol. Each deal locks 10, giving ids 1 to 6 with the
  // deadlines listed above.
  for (int n = 0; n < 6; ++n)
    offer(n % 2 ? "carol" : "alice", "bob", 10, deadlines[n]);
  EXPECT_THAT(deals_of("alice"), ElementsAre(1u, 3u, 5u));
  EXPECT_THAT(deals_of("bob"), ElementsAre(1u, 2u, 3u, 4u, 5u, 6u));
  EXPECT_THAT(deals_of("carl"), IsEmpty());

  chain.set_block(2, 300);
  // At time 300, deals 1 to 4 have expired. The due index orders by deadline and then id, so the
  // three deadline-200 deals, 2, 3 and 4, go before deal 1 at 250.
  CallResult first = escrow.call("expire", 3);
  ASSERT_TRUE(first.ok()) << first;
  EXPECT_EQ(first.as<uint32_t>(), 3u);
  std::vector<uint64_t> refunded;
  for (const Event &e : first.events())
    refunded.push_back(e.field<uint64_t>(0));
  EXPECT_THAT(refunded, ElementsAre(2u, 3u, 4u));
  // This call returns deal 1 and then stops at deal 5, which is still running. The next call stops
  // at once.
  EXPECT_EQ(escrow.call("expire", 3).as<uint32_t>(), 1u);
  EXPECT_EQ(escrow.call("expire", 3).as<uint32_t>(), 0u);
  EXPECT_THAT(deals_of("bob"), ElementsAre(5u, 6u));
  // Alice locked 30 in deals 1, 3 and 5 and got back the 20 from deals 1 and 3: 100 - 30 + 20 =
  // 90. Carol's deals 2, 4 and 6 work out the same.
  EXPECT_EQ(balance("alice"), 90u);
  EXPECT_EQ(balance("carol"), 90u);

  CallResult page = escrow.call("open_deals", 0, 1);
  std::vector<uint64_t> ids;
  for (const Value &deal : page.value().as_array())
    ids.push_back(deal["id"].as<uint64_t>());
  EXPECT_THAT(ids, ElementsAre(5u));
  // upper_bound(5) skips deal 5 itself, so only deal 6 is listed, although the limit is 10.
  EXPECT_EQ(escrow.call("open_deals", 5, 10).json(),
            R"([{"id":6,"buyer":"carol","seller":"bob","amount":10,"lock":")" +
                std::string(Lock) + R"(","deadline":900}])");
}

} // namespace
