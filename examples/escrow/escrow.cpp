// An escrow: a buyer locks tokens for a seller under the SHA-256 of a
// secret; the seller claims them with the secret before the deadline, or
// the buyer takes them back after it.
//
// Actions (`ctrrun escrow.ctrx ACTION JSON` calls them):
//   fund(account, amount)             credits an account; the contract's own
//                                     account must authorize it
//   offer(seller, amount, lock, deadline) -> id
//                                     the caller locks `amount` of its tokens
//                                     for `seller` until `deadline` (block
//                                     time, seconds); `lock` is the SHA-256 of
//                                     the secret, in lower-case hex
//   claim(id, secret)                 the seller takes the tokens, with the
//                                     secret, before the deadline
//   refund(id)                        the buyer takes them back after it
//   expire(limit) -> count            anyone returns up to `limit` (at most
//                                     100) expired deals to their buyers,
//                                     earliest deadline first
//   deals_of(account) -> ids          the open deals an account is party to
//   open_deals(after, limit) -> deals a page of at most `limit` (100)
//                                     open deals, by id
//   balance(account)                  an account's free tokens
//
// It shows ordered tables (a deal table by id, indexes by party and by
// deadline walked as ranges, entries erased while a loop walks them),
// hashing, the block time, and typed events.
#include <corvane/actions.hpp>
#include <corvane/crypto.hpp>

#include <cstdint>
#include <string>
#include <vector>

struct Deal {
  uint64_t id;
  std::string buyer;
  std::string seller;
  uint64_t amount;
  std::string lock; // SHA-256 of the secret, lower-case hex
  uint64_t deadline;
};

// Index entries: deals by party, in id order for each party, and deals by
// deadline, the earliest first.
struct Party {
  std::string account;
  uint64_t deal;
};

struct Due {
  uint64_t deadline;
  uint64_t deal;
};

CORVANE_TABLE(balances, std::string, uint64_t);
CORVANE_TABLE(deals, uint64_t, Deal);
CORVANE_TABLE(parties, Party, bool);
CORVANE_TABLE(due, Due, bool);
CORVANE_TABLE(counters, std::string, uint64_t);

CORVANE_EVENT(opened, uint64_t, std::string, std::string, uint64_t);
CORVANE_EVENT(claimed, uint64_t, std::string, uint64_t);
CORVANE_EVENT(refunded, uint64_t, std::string, uint64_t);

namespace {

std::string hex(const corvane::hash256 &digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : digest) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

void credit(const std::string &account, uint64_t amount) {
  uint64_t have = balances.get(account).value_or(0);
  corvane::check(have + amount >= have, "balance overflow for " + account);
  balances.set(account, have + amount);
}

void debit(const std::string &account, uint64_t amount) {
  uint64_t have = balances.get(account).value_or(0);
  corvane::check(have >= amount, account + " has " + std::to_string(have) + ", not " +
                                     std::to_string(amount));
  balances.set(account, have - amount);
}

Deal open_deal(uint64_t id) {
  std::optional<Deal> deal = deals.get(id);
  corvane::check(deal.has_value(), "no open deal " + std::to_string(id));
  return *deal;
}

// Pays the deal's tokens to `to` and forgets the deal.
void settle(const Deal &deal, const std::string &to) {
  credit(to, deal.amount);
  deals.erase(deal.id);
  parties.erase({deal.buyer, deal.id});
  parties.erase({deal.seller, deal.id});
  due.erase({deal.deadline, deal.id});
}

} // namespace

void fund(const std::string &account, uint64_t amount) {
  corvane::require_auth(corvane::self());
  credit(account, amount);
}

uint64_t offer(const std::string &seller, uint64_t amount, const std::string &lock,
              uint64_t deadline) {
  std::string buyer = corvane::caller();
  corvane::require_auth(buyer);
  corvane::check(seller != buyer, "a deal needs two parties");
  corvane::check(amount > 0, "a deal locks some tokens");
  corvane::check(lock.size() == 64 && lock.find_first_not_of("0123456789abcdef") ==
                                          std::string::npos,
                 "the lock is a SHA-256 in lower-case hex");
  corvane::check(deadline > corvane::block_time(), "the deadline has passed");
  debit(buyer, amount);
  uint64_t id = counters.get("deals").value_or(0) + 1;
  counters.set("deals", id);
  deals.set(id, {id, buyer, seller, amount, lock, deadline});
  parties.set({buyer, id}, true);
  parties.set({seller, id}, true);
  due.set({deadline, id}, true);
  opened.emit(id, buyer, seller, amount);
  return id;
}

void claim(uint64_t id, const std::string &secret) {
  Deal deal = open_deal(id);
  corvane::require_auth(deal.seller);
  corvane::check(corvane::block_time() < deal.deadline, "deal " + std::to_string(id) + " expired");
  corvane::check(hex(corvane::sha256(secret)) == deal.lock, "the secret does not open the lock");
  settle(deal, deal.seller);
  claimed.emit(id, deal.seller, deal.amount);
}

void refund(uint64_t id) {
  Deal deal = open_deal(id);
  corvane::require_auth(deal.buyer);
  corvane::check(corvane::block_time() >= deal.deadline,
                 "deal " + std::to_string(id) + " runs until " + std::to_string(deal.deadline));
  settle(deal, deal.buyer);
  refunded.emit(id, deal.buyer, deal.amount);
}

// Returns at most `limit` expired deals to their buyers, the earliest
// deadline first: it walks the deadline index, erasing as it goes, and
// stops at the first deal still running, so a call's cost is bounded by
// `limit` however many deals are open.  Anyone may call it, as all it does
// is what the deals' terms say, so it checks no authorization:
// vetter: ignore[missing-auth]
uint32_t expire(uint32_t limit) {
  corvane::check(limit <= 100, "at most 100 deals per call");
  uint64_t now = corvane::block_time();
  uint32_t returned = 0;
  for (auto it = due.begin(); it != due.end() && returned < limit;) {
    if (it->first.deadline > now)
      break;
    Deal deal = open_deal(it->first.deal);
    ++it; // on, before settle() erases the entry behind it
    settle(deal, deal.buyer);
    refunded.emit(deal.id, deal.buyer, deal.amount);
    ++returned;
  }
  return returned;
}

std::vector<uint64_t> deals_of(const std::string &account) {
  std::vector<uint64_t> ids;
  for (auto it = parties.lower_bound({account, 0}); it != parties.end(); ++it) {
    if (it->first.account != account)
      break;
    ids.push_back(it->first.deal);
  }
  return ids;
}

// The open deals after id `after`, at most `limit` (up to 100) of them: page through
// them by passing the last id of one page to get the next.
std::vector<Deal> open_deals(uint64_t after, uint32_t limit) {
  corvane::check(limit <= 100, "at most 100 deals per page");
  std::vector<Deal> page;
  for (auto it = deals.upper_bound(after); it != deals.end() && page.size() < limit; ++it)
    page.push_back(it->second);
  return page;
}

uint64_t balance(const std::string &account) { return balances.get(account).value_or(0); }

CORVANE_ACTIONS(fund, offer, claim, refund, expire, deals_of, open_deals, balance)
