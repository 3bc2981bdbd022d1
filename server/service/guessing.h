// Slowing down password guessing, and keeping password hashing within a
// fixed amount of memory.
//
// Every password check (signing in, changing the password, deleting the
// account) asks for an attempt first, for the account and for the client's
// address. The attempt is counted before the password is hashed, so a
// burst of concurrent guesses cannot all slip in before the first failure
// is recorded: while an account has had fewer than its limit of failures,
// only that many checks may run at once; past the limit it is locked for a
// while that doubles with each further failure, and then one check at a
// time may run. An address has a larger budget, shared by every account it
// tries, and its failures are forgotten after a quiet spell.
//
// Each hash takes 64 MiB, so concurrency is also a memory attack: hashing
// happens in one of a few slots, and a request that waits too long for one
// is turned away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tavrin::server {

class GuessLimit {
 public:
  struct Limits {
    int perAccount = 3;   // failures before an account is locked
    int perAddress = 10;  // failures before an address is locked
    std::chrono::seconds longestLock{60};
    std::chrono::minutes forgetAfter{15};  // an address's failures, once it is quiet
  };
  GuessLimit() : GuessLimit(Limits{}) {}
  explicit GuessLimit(Limits limits) : limits_(limits) {}

  // One counted password check: finish it with the outcome. One dropped
  // unfinished counts as a failure.
  class Attempt {
   public:
    Attempt(Attempt&& o) noexcept
        : owner_(o.owner_), account_(std::move(o.account_)), address_(std::move(o.address_)) {
      o.owner_ = nullptr;
    }
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt() { finish(false); }
    void finish(bool passwordRight);

   private:
    friend class GuessLimit;
    Attempt(GuessLimit* owner, std::string account, std::string address)
        : owner_(owner), account_(std::move(account)), address_(std::move(address)) {}
    GuessLimit* owner_;
    std::string account_, address_;
  };

  // An attempt for the account (its e-mail address) from the client's
  // address, or a 429 refusal saying how long to wait; `what` names the
  // check in it ("sign-ins", "password checks").
  Result<Attempt> begin(std::string_view account, std::string_view address, std::string_view what);

 private:
  struct Entry {
    int failures = 0;
    int pending = 0;  // checks running now
    std::chrono::steady_clock::time_point until, last;
  };
  using Clock = std::chrono::steady_clock;
  // 0 when a check may start now, else the seconds to wait.
  int64_t waitFor(Entry& e, int limit, Clock::time_point now) const;
  void finish(const std::string& account, const std::string& address, bool right);
  void failed(Entry& e, int limit, Clock::time_point now) const;

  Limits limits_;
  std::mutex mu_;
  std::map<std::string, Entry> accounts_, addresses_;
};

// At most `slots` password hashes at a time.
class HashSlots {
 public:
  explicit HashSlots(int slots) : free_(slots) {}

  class Slot {
   public:
    Slot(Slot&& o) noexcept : owner_(o.owner_) { o.owner_ = nullptr; }
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class HashSlots;
    explicit Slot(HashSlots* owner) : owner_(owner) {}
    HashSlots* owner_;
  };
  // A slot, or a 503 refusal when none came free within `wait`.
  Result<Slot> take(std::chrono::milliseconds wait);

  // The most slots ever taken at once (for tests).
  int peak() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int free_, used_ = 0, peak_ = 0;
};

}  // namespace tavrin::server
