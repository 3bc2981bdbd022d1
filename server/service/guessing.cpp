#include "service/guessing.h"

#include <algorithm>

#include "service/service.h"

namespace tavrin::server {

int64_t GuessLimit::waitFor(Entry& e, int limit, Clock::time_point now) const {
  if (now < e.until) {
    return std::chrono::duration_cast<std::chrono::seconds>(e.until - now).count() + 1;
  }
  // Below the limit, only as many checks as there are failures left may
  // run at once; past it, one at a time.
  if (e.pending >= std::max(1, limit - e.failures)) return 1;
  return 0;
}

void GuessLimit::failed(Entry& e, int limit, Clock::time_point now) const {
  ++e.failures;
  e.last = now;
  if (e.failures >= limit) {
    int doublings = std::min(e.failures - limit, 10);
    auto lock = std::min<std::chrono::seconds>(limits_.longestLock,
                                               std::chrono::seconds(int64_t{1} << doublings));
    e.until = now + lock;
  }
}

Result<GuessLimit::Attempt> GuessLimit::begin(std::string_view account, std::string_view address,
                                              std::string_view what) {
  std::lock_guard lk(mu_);
  const auto now = Clock::now();
  // A bound on memory: an attacker cycling through addresses or accounts
  // makes entries, and idle ones are what goes.
  for (auto* table : {&accounts_, &addresses_}) {
    if (table->size() <= 100000) continue;
    std::erase_if(*table, [](const auto& kv) { return kv.second.pending == 0; });
  }
  Entry& acc = accounts_[std::string(account)];
  Entry& addr = addresses_[std::string(address)];
  if (addr.pending == 0 && now >= addr.until && now - addr.last > limits_.forgetAfter)
    addr.failures = 0;
  int64_t wait =
      std::max(waitFor(acc, limits_.perAccount, now), waitFor(addr, limits_.perAddress, now));
  if (wait > 0) {
    return std::unexpected(refusal(429, "Too many failed " + std::string(what) + ". Wait " +
                                            std::to_string(wait) + " seconds and try again."));
  }
  ++acc.pending;
  ++addr.pending;
  return Attempt(this, std::string(account), std::string(address));
}

void GuessLimit::finish(const std::string& account, const std::string& address, bool right) {
  std::lock_guard lk(mu_);
  const auto now = Clock::now();
  auto acc = accounts_.find(account);
  auto addr = addresses_.find(address);
  if (acc != accounts_.end()) {
    --acc->second.pending;
    if (right) {
      // The owner: the account's count starts again. The address keeps its
      // own, or one account of an attacker's would reset it.
      if (acc->second.pending == 0) accounts_.erase(acc);
    } else {
      failed(acc->second, limits_.perAccount, now);
    }
  }
  if (addr != addresses_.end()) {
    --addr->second.pending;
    if (!right) failed(addr->second, limits_.perAddress, now);
  }
}

void GuessLimit::Attempt::finish(bool passwordRight) {
  if (owner_ == nullptr) return;
  owner_->finish(account_, address_, passwordRight);
  owner_ = nullptr;
}

Result<HashSlots::Slot> HashSlots::take(std::chrono::milliseconds wait) {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, wait, [&] { return free_ > 0; })) {
    return std::unexpected(
        refusal(503, "The service is busy checking passwords. Try again in a moment."));
  }
  --free_;
  peak_ = std::max(peak_, ++used_);
  return Slot(this);
}

HashSlots::Slot::~Slot() {
  if (owner_ == nullptr) return;
  {
    std::lock_guard lk(owner_->mu_);
    ++owner_->free_;
    --owner_->used_;
  }
  owner_->cv_.notify_one();
}

int HashSlots::peak() const {
  std::lock_guard lk(mu_);
  return peak_;
}

}  // namespace tavrin::server
