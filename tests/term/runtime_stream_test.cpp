// The program loop's long-running work: streams through a bounded channel,
// and jobs that report by messages.
#include "program_fixture.h"

namespace {

// A message that carries the channel it came through, so update can ask for the next read without
// holding the channel elsewhere. While a piece is queued, the channel owns itself through it;
// receiving or discarding the piece ends that.
struct Piece {
  int n;
  std::shared_ptr<term::MsgChannel> ch;
};

TEST(RuntimeProgram, AStreamIsDrainedOneMessagePerCommand) {
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  std::atomic<int> maxQueued{0};
  std::vector<int> got;
  m.onInit = [&] {
    auto ch = term::MakeChannel(16);
    // The detached thread holds its own share of the channel. It borrows maxQueued from the test,
    // so it must be done with it before the end note goes out, as that note lets the test return.
    std::thread([ch, &maxQueued] {
      for (int i = 0; i < 300; ++i) {
        ch->send(Piece{i, ch});
        // Sampled after the send, when the reader may have taken pieces already, so this can read
        // low but not above the bound. This thread is the one writer, so the separate load and
        // store lose nothing.
        maxQueued = std::max<int>(maxQueued, static_cast<int>(ch->size()));
      }
      ch->send(Note{"end"});
      ch->close();
    }).detach();
    return term::ReceiveCmd(ch);
  };
  m.onUpdate = [&](const Msg& msg) -> Cmd {
    if (auto* p = msg.getIf<Piece>()) {
      got.push_back(p->n);
      // The read from init brings piece 0 and each piece asks for one more, so piece 299 asks for
      // the read that brings the end note.
      return term::ReceiveCmd(p->ch);
    }
    if (auto* n = msg.getIf<Note>(); n && n->text == "end") return term::Quit();
    return nullptr;
  };
  term::Program p(m, io.options());
  auto done = runAsync([&] { return p.run(); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  ASSERT_EQ(got.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(got[i], i);
  EXPECT_LE(maxQueued.load(), 16);
}

TEST(RuntimeProgram, ChannelSendWaitsWhenFullAndTrySendDrops) {
  term::Channel<int> ch(1);
  EXPECT_TRUE(ch.trySend(1));
  EXPECT_FALSE(ch.trySend(2));  // full: dropped, not waited for
  auto sender = std::async(std::launch::async, [&] { return ch.send(3); });
  // The one slot still holds 1, so the sender must be waiting; the receive below frees the slot
  // and lets 3 in.
  EXPECT_EQ(sender.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(ch.receive(), 1);
  EXPECT_TRUE(sender.get());
  EXPECT_EQ(ch.receive(), 3);
  ch.close();
  EXPECT_FALSE(ch.send(4));
  EXPECT_EQ(ch.receive(), std::nullopt);
  auto c = std::make_shared<term::MsgChannel>(2);
  c->close();
  EXPECT_TRUE(term::ReceiveCmd(c)().empty());  // the chain ends on a closed channel

  // A reader that stops early discards the rest, which may hold the channel.
  auto d = term::MakeChannel(4);
  std::weak_ptr<term::MsgChannel> weak = d;
  d->send(Piece{1, d});
  d->discard();
  // The refused piece dies with this call and the first was discarded, so d is the last owner. A
  // piece left in the queue would keep the channel alive past the reset.
  EXPECT_FALSE(d->send(Piece{2, d}));
  d.reset();
  EXPECT_TRUE(weak.expired());
}

// --- Jobs: long-running work that reports by messages --------------------------------------------

std::vector<std::string> notesOf(std::vector<std::string> log) {
  std::erase_if(log, [](const std::string& e) { return e.starts_with("size:"); });
  return log;
}

TEST(RuntimeProgram, AJobsMessagesArriveInOrderAndItsStepEndsWithIt) {
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  auto jobThread = std::make_shared<std::thread::id>();
  m.onInit = [&] {
    Cmd job = term::Job(16, [jobThread](term::JobSink& out) {
      *jobThread = std::this_thread::get_id();
      // A failed ASSERT returns from this lambda alone, which ends the job early rather than the
      // test.
      for (int i = 0; i < 300; ++i) ASSERT_TRUE(out.send(Note{std::to_string(i)}));
    });
    return term::Sequence(std::move(job), []() -> Msg { return Note{"after"}; });
  };
  std::vector<std::string> want;
  for (int i = 0; i < 300; ++i) want.push_back(std::to_string(i));
  want.push_back("after");
  m.onUpdate = [&](const Msg& msg) -> Cmd {
    if (auto* n = msg.getIf<Note>(); n && n->text == "after") return term::Quit();
    return nullptr;
  };
  term::Program p(m, io.options());
  std::thread::id loopThread;
  auto done = runAsync([&] {
    loopThread = std::this_thread::get_id();
    return p.run();
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(notesOf(m.log()), want) << "in order, and the next step only after the last";
  EXPECT_NE(*jobThread, loopThread);
  // A default id means the job did not store one, in which case the check above would pass for
  // nothing.
  EXPECT_NE(*jobThread, std::thread::id());
}

// The loop is kept busy in update while the job offers: the queue (one
// message) fills, later offers are dropped, and the end waits for room.
TEST(RuntimeProgram, AFullJobQueueDropsOffersButNeverTheEnd) {
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  // Two one-shot signals fix the order: update sets inUpdate on "first", and the job sets release
  // after its three offers.
  struct Gate {
    std::promise<void> inUpdate, release;
  };
  auto gate = std::make_shared<Gate>();
  auto offered = std::make_shared<std::vector<bool>>();
  m.onInit = [&] {
    return term::Job(1, [gate, offered](term::JobSink& out) {
      out.send(Note{"first"});
      gate->inUpdate.get_future().wait();  // the reader waits for update now
      // "first" has left the queue and update is blocked, so offer 0 takes the single slot and 1
      // and 2 find it full: true, false, false.
      for (int i = 0; i < 3; ++i) offered->push_back(out.offer(Note{"offer " + std::to_string(i)}));
      gate->release.set_value();
      EXPECT_TRUE(out.send(Note{"end"}));
    });
  };
  std::shared_future<void> released = gate->release.get_future().share();
  m.onUpdate = [&](const Msg& msg) -> Cmd {
    auto* n = msg.getIf<Note>();
    if (n && n->text == "first") {
      gate->inUpdate.set_value();
      released.wait();
    }
    if (n && n->text == "end") return term::Quit();
    return nullptr;
  };
  term::Program p(m, io.options());
  auto done = runAsync([&] { return p.run(); });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(*offered, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(notesOf(m.log()), (std::vector<std::string>{"first", "offer 0", "end"}));
}

TEST(RuntimeProgram, AJobIsNotLeftWaitingForRoomOnceTheProgramEnded) {
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  auto sent = std::make_shared<std::promise<int>>();
  std::future<int> jobDone = sent->get_future();
  m.onInit = [&] {
    return term::Job(2, [sent](term::JobSink& out) {
      int n = 0;
      while (out.send(Note{"piece"})) ++n;  // until the reader is gone
      out.offer(Note{"late"});
      sent->set_value(n);
    });
  };
  m.onUpdate = [&](const Msg& msg) -> Cmd { return msg.is<Note>() ? term::Quit() : nullptr; };
  term::Program p(m, io.options());
  auto done = runAsync([&] { return p.run(); });
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  ASSERT_EQ(jobDone.wait_for(5s), std::future_status::ready) << "the job still waits for room";
  // The note that made update quit was itself a successful send, so the count is at least one.
  EXPECT_GE(jobDone.get(), 1);
}

// The runner runs a job on the test's thread into a queue without a bound:
// nothing is dropped, and the messages come one per command, in order.
TEST(RuntimeRunner, AJobRunsInlineAndItsMessagesComeInOrder) {
  TestModel m;
  m.onInit = [] {
    Cmd job = term::Job(1, [](term::JobSink& out) {
      for (int i = 0; i < 3; ++i) EXPECT_TRUE(out.offer(Note{"offer " + std::to_string(i)}));
      out.send(Note{"end"});
    });
    return term::Sequence(std::move(job), []() -> Msg { return Note{"after"}; });
  };
  term::testing::Runner r(m);
  r.hold().init();
  EXPECT_EQ(r.held(), 2u) << "the job and its first read";
  // Set after the job and its first read were held, so it answers the second step of the sequence:
  // the list ends in "stubbed", not "after".
  r.onCommand = [](const Cmd&) -> std::optional<Msg> { return Note{"stubbed"}; };
  r.release();
  EXPECT_EQ(notes(r),
            (std::vector<std::string>{"offer 0", "offer 1", "offer 2", "end", "stubbed"}));
  EXPECT_TRUE(term::Job(4, nullptr) == nullptr);
}

}  // namespace
