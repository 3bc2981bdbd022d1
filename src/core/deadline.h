// Per-call deadlines. A Deadline is a cheap handle to shared state: the
// time it expires and a cancel flag. Every service call carries one; work
// that waits checks it and gives up with its error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.h"

namespace tavrin {

// Details that mark a deadline's own errors.
struct DeadlineExceeded {};
struct Canceled {};

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // A deadline that never expires (but can still be cancelled).
  Deadline();
  // Expires the given time from now.
  static Deadline in(Clock::duration d);
  static Deadline at(Clock::time_point t);

  void cancel() const;
  bool canceled() const;
  bool expired() const;  // cancelled or past its time
  // nullopt while live; else "context canceled" or "context deadline exceeded".
  std::optional<Error> err() const;
  std::optional<Clock::time_point> when() const;
  // Time left, or nullopt when there is no time limit. Never negative.
  std::optional<Clock::duration> remaining() const;

  // Sleeps for d or until the deadline ends; true when the full time passed.
  bool sleepFor(Clock::duration d) const;

 private:
  struct State {
    std::optional<Clock::time_point> when;
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    bool canceled = false;
  };
  std::shared_ptr<State> s_;
};

// Owns a deadline and cancels it when it goes out of scope.
class ScopedDeadline {
 public:
  explicit ScopedDeadline(Deadline::Clock::duration d) : d_(Deadline::in(d)) {}
  ~ScopedDeadline() { d_.cancel(); }
  ScopedDeadline(const ScopedDeadline&) = delete;
  ScopedDeadline& operator=(const ScopedDeadline&) = delete;
  const Deadline& get() const { return d_; }
  operator const Deadline&() const { return d_; }

 private:
  Deadline d_;
};

}  // namespace tavrin
