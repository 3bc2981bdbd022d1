/*
 * Copies of a Deadline share one State, so cancelling through one copy is seen by the others and
 * wakes their sleepers. The mutex guards the cancel flag; the expiry time is read without it
 * elsewhere, because only at() sets it, before the handle is returned.
 */
#include "core/deadline.h"

namespace tavrin {

Deadline::Deadline() : s_(std::make_shared<State>()) {}

Deadline Deadline::in(Clock::duration d) { return at(Clock::now() + d); }

Deadline Deadline::at(Clock::time_point t) {
  Deadline dl;
  dl.s_->when = t;
  return dl;
}

void Deadline::cancel() const {
  {
    std::lock_guard lk(s_->mu);
    s_->canceled = true;
  }
  s_->cv.notify_all();
}

bool Deadline::canceled() const {
  std::lock_guard lk(s_->mu);
  return s_->canceled;
}

bool Deadline::expired() const { return err().has_value(); }

std::optional<Error> Deadline::err() const {
  std::lock_guard lk(s_->mu);
  // Cancellation is tested first, so a deadline both cancelled and past its time reports "context
  // canceled".
  if (s_->canceled) return Error::with("context canceled", Canceled{});
  if (s_->when && Clock::now() >= *s_->when) {
    return Error::with("context deadline exceeded", DeadlineExceeded{});
  }
  return std::nullopt;
}

std::optional<Deadline::Clock::time_point> Deadline::when() const { return s_->when; }

std::optional<Deadline::Clock::duration> Deadline::remaining() const {
  if (!s_->when) return std::nullopt;
  auto left = *s_->when - Clock::now();
  return left < Clock::duration::zero() ? Clock::duration::zero() : left;
}

bool Deadline::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock lk(s_->mu);
  auto end = s_->when && *s_->when < until ? *s_->when : until;
  // The predicate absorbs spurious wakeups and ends the wait at once when cancel() came first.
  s_->cv.wait_until(lk, end, [&] { return s_->canceled; });
  return !s_->canceled && Clock::now() >= until;
}

}  // namespace tavrin
