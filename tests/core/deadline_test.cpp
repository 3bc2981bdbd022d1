/*
 * Checks that a Deadline tells a timeout from a cancel in its error, and that copies share one
 * cancelled state.
 */
#include "core/deadline.h"

#include <gtest/gtest.h>

#include <thread>

namespace tavrin {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, ExpiresWithItsOwnMessage) {
  auto d = Deadline::in(1ms);
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(d.err());
  EXPECT_EQ(d.err()->message(), "context deadline exceeded");
  EXPECT_TRUE(d.err()->is<DeadlineExceeded>());
  EXPECT_EQ(*d.remaining(), Deadline::Clock::duration::zero());
}

TEST(Deadline, CancelWakesSleepers) {
  Deadline d;
  EXPECT_FALSE(d.err());
  EXPECT_FALSE(d.remaining());
  // The thread holds a copy of d, so its cancel must reach the original, end the 60 s sleep after
  // about 10 ms and make sleepFor return false.
  std::thread t([d] { std::this_thread::sleep_for(10ms); d.cancel(); });
  EXPECT_FALSE(d.sleepFor(60s));
  t.join();
  EXPECT_EQ(d.err()->message(), "context canceled");
  EXPECT_TRUE(d.err()->is<Canceled>());
}

TEST(Deadline, ScopedCancelsOnExit) {
  Deadline copy;
  {
    ScopedDeadline s(20s);
    copy = s.get();
    EXPECT_FALSE(copy.expired());
  }
  EXPECT_TRUE(copy.canceled());
}

}  // namespace
}  // namespace tavrin
