// A bounded channel between a background task and the program loop.
//
// The producer sends (waiting while the channel is full, or dropping with
// trySend) and closes the channel when done; a command made with
// ReceiveCmd(channel) takes one message from it and returns it, so the loop
// drains a stream one message per command.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "term/program.h"

namespace term {

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : cap_(capacity ? capacity : 1) {}

  // Waits while full. False when the channel is closed (the value is dropped).
  bool send(T v) {
    std::unique_lock lk(mu_);
    notFull_.wait(lk, [&] { return closed_ || q_.size() < cap_; });
    if (closed_) return false;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }
  // Never waits: false when full or closed.
  bool trySend(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || q_.size() >= cap_) return false;
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
    return true;
  }
  // Waits for a value; nullopt once the channel is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lk(mu_);
    notEmpty_.wait(lk, [&] { return closed_ || !q_.empty(); });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    notFull_.notify_one();
    return v;
  }
  std::optional<T> tryReceive() {
    std::lock_guard lk(mu_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    notFull_.notify_one();
    return v;
  }
  // Values already sent stay readable; senders waiting give up.
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
  }
  // Closes the channel and drops what it holds: for a reader that stops
  // early (messages that hold the channel itself then no longer keep it
  // alive).
  void discard() {
    std::deque<T> dropped;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      dropped.swap(q_);
      notEmpty_.notify_all();
      notFull_.notify_all();
    }
  }
  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lk(mu_);
    return q_.size();
  }
  std::size_t capacity() const { return cap_; }

 private:
  const std::size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<T> q_;
  bool closed_ = false;
};

using MsgChannel = Channel<Msg>;

inline std::shared_ptr<MsgChannel> MakeChannel(std::size_t capacity) {
  return std::make_shared<MsgChannel>(capacity);
}

// A command that waits for the channel's next message and returns it; once
// the channel is closed and drained it returns an empty message (nothing is
// delivered, and the chain ends).
inline Cmd ReceiveCmd(std::shared_ptr<MsgChannel> ch) {
  return [ch = std::move(ch)]() -> Msg {
    if (auto m = ch->receive()) return std::move(*m);
    return {};
  };
}

}  // namespace term
