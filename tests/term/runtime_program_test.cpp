// The program loop, run against pipes and a real pty: messages, commands,
// batches, timers, quitting, and the terminal restored on every way out.
#include <sys/resource.h>
#include <sys/wait.h>

#include "program_fixture.h"

namespace {

// Each input is typed only after the model has logged the one before it. That matters most for the
// lone ESC: if the next byte came right behind it, the two could be read as one sequence and
// key:esc would not appear.
TEST(RuntimeProgram, DeliversSizeKeysAndPastesThenQuits) {
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  m.onView = [] { return "hello\nworld"; };
  term::Program p(m, io.options());
  auto done = runAsync([&] { return p.run(); });
  ASSERT_TRUE(m.waitForEntry("size:40x10"));
  // The bytes between ESC[200~ and ESC[201~ form one bracketed paste, delivered as a single
  // message instead of keys. Its \r\n reaches the model as a plain \n, and ESC[A before it is the
  // up arrow.
  io.type("ab\x1b[A\x1b[200~pasted\r\ntext\x1b[201~");
  ASSERT_TRUE(m.waitForEntry("paste:pasted\ntext"));
  io.type("\x1b");  // a lone ESC becomes esc after the delay
  ASSERT_TRUE(m.waitForEntry("key:esc"));
  io.type("\x03");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  // run() gives an empty result after an ordinary quit. When the program ends on an error, the
  // result holds a kind and a message, as the signal and exception tests below read them.
  EXPECT_FALSE(done.get());
  EXPECT_EQ(m.log(), (std::vector<std::string>{"size:40x10", "key:a", "key:b", "key:up",
                                               "paste:pasted\ntext", "key:esc", "key:ctrl+c"}));
  std::string s = out.textEndingWith(kRestore);
  // The setup order is fixed: alternate screen, cursor hidden, bracketed paste on.
  EXPECT_TRUE(s.starts_with("\x1b[?1049h\x1b[?25l\x1b[?2004h")) << s;
  EXPECT_TRUE(s.ends_with(kRestore)) << s;
  // The first frame clears the screen inside a synchronized update. The view's \n goes out as
  // \r\n, since a line feed alone need not return to the first column.
  EXPECT_NE(s.find("\x1b[?2026h\x1b[H\x1b[2Jhello\r\nworld\x1b[?2026l"), std::string::npos);
  EXPECT_EQ(s.find("\x1b[?1000h"), std::string::npos);  // no mouse reporting
}

TEST(RuntimeProgram, TheTerminalCursorShowsWhereTheModelAsks) {
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  std::atomic<int> col{3};
  m.onView = [] { return "> abc"; };
  // ScreenPos counts from zero while the terminal counts from one, so column 3 comes out as
  // ESC[4G, just after the five characters of "> abc" were drawn.
  m.onCursor = [&]() -> std::optional<term::ScreenPos> { return term::ScreenPos{col, 0}; };
  // A key moves the wanted column from 3 to 5, so the run includes a cursor move that must not
  // show the cursor a second time.
  m.onUpdate = [&](const Msg& msg) -> Cmd {
    if (msg.is<KeyMsg>()) col = 5;
    return nullptr;
  };
  term::Program p(m, io.options());
  auto done = runAsync([&] { return p.run(); });
  ASSERT_TRUE(m.waitForEntry("size:40x10"));
  io.type("x");
  ASSERT_TRUE(m.waitForEntry("key:x"));
  io.type("\x03");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  std::string s = out.textEndingWith(kRestore);
  // Placed after the first frame and shown once; then only moved.
  EXPECT_NE(s.find("> abc\x1b[4G\x1b[?25h"), std::string::npos) << s;
  // The first show found from the front must also be the last one found from the back. The
  // backward search starts one byte before the restore sequence, so a show inside that sequence
  // does not count.
  EXPECT_EQ(s.find("\x1b[?25h"), s.rfind("\x1b[?25h", s.size() - kRestore.size() - 1)) << s;
}

TEST(RuntimeProgram, AWidgetsCursorMarkPlacesTheTerminalCursor) {
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  // The mark sits after the four columns of "> ab", so the cursor belongs in the fifth column of
  // the second line, ESC[5G. The mark itself takes no column and must not reach the terminal.
  m.onView = [] { return "top\n> ab" + std::string(term::CursorMark) + "c"; };
  term::Program p(m, io.options());
  auto done = runAsync([&] { return p.run(); });
  ASSERT_TRUE(m.waitForEntry("size:40x10"));
  io.type("\x03");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  std::string s = out.textEndingWith(kRestore);
  EXPECT_NE(s.find("top\r\n> abc\x1b[5G\x1b[?25h"), std::string::npos) << s;
  EXPECT_EQ(s.find(term::CursorMark), std::string::npos) << s;
}

// The batch holds a command that blocks until the test releases it, a null, a quick one and a 10
// ms tick that quits. The run has to end within the wait although the first command is still
// blocked, so neither the other commands nor the quit may wait for it.
TEST(RuntimeProgram, ABlockedCommandNeverDelaysAnother) {
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  std::promise<void> release;
  // The command takes its own copy of the shared future. The shared state therefore stays alive
  // for a command that wakes only after this test's locals are gone.
  std::shared_future<void> released = release.get_future().share();
  // Written before run() starts and read after done.get(), which puts the two in order, so the id
  // needs no lock.
  auto loopThread = std::make_shared<std::thread::id>();
  m.onInit = [&] {
    return term::Batch(
        [released]() -> Msg {
          released.wait();  // stands for a 180-second request
          return Note{"slow"};
        },
        nullptr, []() -> Msg { return Note{"fast"}; },
        term::Tick(10ms, [](auto) -> Msg { return Note{"tick"}; }));
  };
  m.onUpdate = [&](const Msg& msg) -> Cmd {
    if (auto* n = msg.getIf<Note>(); n && n->text == "tick") return term::Quit();
    return nullptr;
  };
  term::Program p(m, io.options());
  auto done = runAsync([&] {
    *loopThread = std::this_thread::get_id();
    return p.run();
  });
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  auto log = m.log();
  // The quick note must already be logged when the tick quits 10 ms in, while the blocked one must
  // be absent.
  EXPECT_NE(std::find(log.begin(), log.end(), "fast"), log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "slow"), log.end());
  for (auto id : m.threads()) EXPECT_EQ(id, *loopThread);  // update only on the loop's thread
  release.set_value();  // the stray command finishes; its result is dropped
}

TEST(RuntimeProgram, TheFirstFrameIsOutBeforeInitsCommandsStart) {
  // Init's commands start only once the first frame is written, so their
  // threads do not compete with it. The first view gives a command that
  // had started the time to show itself.
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  // Atomic because the command sets it on another thread while the first view polls it.
  std::atomic<bool> ran{false};
  std::atomic<int> views{0};
  bool ranBeforeFirstFrame = false;
  m.onInit = [&] {
    return [&]() -> Msg {
      ran = true;
      return Note{"ran"};
    };
  };
  m.onView = [&] {
    if (views++ == 0) {
      // When the order is right, ran stays false and the first view takes the whole 300 ms. The
      // loop leaves early only if the command did start too soon.
      const auto until = std::chrono::steady_clock::now() + 300ms;
      while (!ran && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      // Kept from the first view alone, since by later views the command may rightly have run.
      ranBeforeFirstFrame = ran;
    }
    return std::string("frame");
  };
  m.onUpdate = [&](const Msg& msg) -> Cmd {
    if (msg.is<Note>()) return term::Quit();
    return nullptr;
  };
  term::Program p(m, io.options());
  auto done = runAsync([&] { return p.run(); });
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  EXPECT_FALSE(ranBeforeFirstFrame);
  EXPECT_EQ(m.log(), (std::vector<std::string>{"size:40x10", "ran"}));
  EXPECT_NE(out.textEndingWith(kRestore).find("frame"), std::string::npos);
}

TEST(RuntimeProgram, ResultsArriveInOrderAndSendWorksFromAnyThread) {
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  // Tick hands its function a time, which these notes ignore.
  auto note = [](std::string s) { return [s](auto) -> Msg { return Note{s}; }; };
  m.onInit = [&] {
    // Listed out of order on purpose: the delays of 10, 60 and 120 ms must decide the order of
    // arrival, not the places in the batch.
    return term::Batch(term::Tick(120ms, note("third")), term::Tick(10ms, note("first")),
                       term::Tick(60ms, note("second")));
  };
  term::Program p(m, io.options());
  auto done = runAsync([&] { return p.run(); });
  ASSERT_TRUE(m.waitForEntry("third"));
  // The thread is joined at once, so send() has returned before the test waits for the entry. The
  // quit() below also comes from a thread other than the loop's.
  std::thread([&] { p.send(Note{"from outside"}); }).join();
  ASSERT_TRUE(m.waitForEntry("from outside"));
  p.quit();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(m.log(),
            (std::vector<std::string>{"size:40x10", "first", "second", "third", "from outside"}));
}

TEST(RuntimeProgram, ASequenceStartsEachCommandAfterTheMessageBeforeWasDelivered) {
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  // A step that, as it starts, checks that update has seen `before`.
  auto step = [&](std::string text, std::chrono::milliseconds work,
                  std::vector<std::string> before) -> Cmd {
    // The parameters are copied into the command because it runs after step has returned; only the
    // model is held by reference.
    return [&m, text, work, before]() -> Msg {
      // The log is read before the work is done. A message that arrives during the sleep therefore
      // cannot hide a step that started early: it still reports "early".
      auto log = m.log();
      bool ok = true;
      for (const auto& b : before) ok = ok && std::find(log.begin(), log.end(), b) != log.end();
      std::this_thread::sleep_for(work);
      return Note{text + (ok ? " ok" : " early")};
    };
  };
  m.onInit = [&] {
    // The first step is slow and the tick quick: run together, the tick
    // would come first.
    return term::Sequence(step("a", 60ms, {}), noteAfter(10ms, "tick"),
                          term::Batch(step("b1", 30ms, {"tick"}), step("b2", 0ms, {"tick"})),
                          step("c", 0ms, {"b1 ok", "b2 ok"}), term::Quit());
  };
  term::Program p(m, io.options());
  auto done = runAsync([&] { return p.run(); });
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  auto log = m.log();
  // Stops here on a wrong count, because the sort below needs at least five entries to stay in
  // range.
  ASSERT_EQ(log.size(), 6u);
  // Entries 3 and 4 are b1 and b2. With 30 ms of work against none, b2 usually arrives first, and
  // either order is right.
  std::sort(log.begin() + 3, log.begin() + 5);  // the batch's two run together
  EXPECT_EQ(log,
            (std::vector<std::string>{"size:40x10", "a ok", "tick", "b1 ok", "b2 ok", "c ok"}));
}

// Threads of this process, from /proc.
int threadCount() {
  // Linux only. substr(8) drops the eight characters of "Threads:", and stoi skips the blanks
  // before the number. The result is -1 if the file cannot be opened or has no such line.
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

// The ticks fall due from 300 to 499 ms after they start, so a thread count taken about 50 ms in
// sees all 200 still waiting. A design with a thread for each tick would go far over the margin of
// ten.
TEST(RuntimeProgram, WaitingTicksHoldNoThreads) {
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  m.onInit = [&] {
    std::vector<Cmd> ticks;
    for (int i = 0; i < 200; ++i) ticks.push_back(noteAfter(300ms + i * 1ms, "t"));
    return term::Batch(std::move(ticks));
  };
  int fired = 0;
  // The quit comes with the 200th note, so a lost tick would leave the program running and fail
  // the wait below.
  m.onUpdate = [&](const Msg& msg) -> Cmd {
    if (msg.is<Note>() && ++fired == 200) return term::Quit();
    return nullptr;
  };
  // Taken before the program exists, so the threads it starts count against the margin.
  const int before = threadCount();
  term::Program p(m, io.options());
  auto done = runAsync([&] { return p.run(); });
  ASSERT_TRUE(m.waitForEntry("size:40x10"));
  std::this_thread::sleep_for(50ms);
  EXPECT_LT(threadCount(), before + 10);  // the loop, the drain: not one per tick
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(fired, 200);
}

TEST(RuntimeProgram, BatchDropsNullsAndABatchOfOneIsThatCommand) {
  EXPECT_FALSE(term::Batch());
  // With nothing left after the nulls are dropped, the result is itself a null command, not one
  // that yields an empty batch.
  EXPECT_FALSE(term::Batch(Cmd{}, Cmd{}));
  Cmd one = []() -> Msg { return Note{"one"}; };
  Cmd b = term::Batch(Cmd{}, one);
  ASSERT_TRUE(b);
  // Calling the command gives the note directly. A single command that survives is passed on
  // without a BatchMsg around it.
  EXPECT_TRUE(b().is<Note>());
  Cmd two = term::Batch(one, one);
  // Calling a batch does not run its members. It returns a BatchMsg that carries them, and the
  // program then starts them.
  Msg m = two();
  ASSERT_TRUE(m.is<term::BatchMsg>());
  EXPECT_EQ(m.get<term::BatchMsg>().cmds.size(), 2u);
  EXPECT_TRUE(term::Quit()().is<term::QuitMsg>());
  // Sequences drop nulls the same way.
  EXPECT_FALSE(term::Sequence(Cmd{}));
  EXPECT_TRUE(term::Sequence(Cmd{}, one)().is<Note>());
  ASSERT_TRUE(term::Sequence(one, one)().is<term::SequenceMsg>());
  // The null between the two is dropped as well, so three arguments leave two commands.
  EXPECT_EQ(term::Sequence(one, Cmd{}, one)().get<term::SequenceMsg>().cmds.size(), 2u);
}

#ifndef NDEBUG
TEST(RuntimeProgramDeathTest, GettingAMessageAsAnotherTypeIsCaught) {
  Msg m = Note{"x"};
  EXPECT_EQ(m.get<Note>().text, "x");
  EXPECT_EQ(m.getIf<term::QuitMsg>(), nullptr);
  // getIf answers a wrong type with null, while get stops the process. The death check runs the
  // call in a child process, so the test itself goes on; the test exists only in builds without
  // NDEBUG.
  EXPECT_DEATH((void)m.get<term::QuitMsg>(), "another type");
}
#endif

// The runner: the same model, driven without a terminal or real time.

TEST(RuntimeRunner, TicksFireInTimeOrderOnTheFakeClock) {
  TestModel m;
  std::vector<std::chrono::system_clock::time_point> firedAt;
  m.onInit = [&] {
    return term::Batch(noteAfter(120ms, "third"), noteAfter(10ms, "first"),
                       term::Tick(60ms, [&](auto t) -> Msg {
                         // Tick passes the time to its function, so this shows which clock the
                         // runner hands out.
                         firedAt.push_back(t);
                         return Note{"second"};
                       }));
  };
  // "again" re-arms itself, as a frame clock does.
  int frames = 0;
  // "third" at 120 ms arms the first "again" for 136 ms. The next two follow at 152 and 168 ms; on
  // the last, frames reaches 3 and nothing more is armed.
  m.onUpdate = [&](const Msg& msg) -> Cmd {
    auto* n = msg.getIf<Note>();
    if (n && n->text == "third") return noteAfter(16ms, "again");
    if (n && n->text == "again" && ++frames < 3) return noteAfter(16ms, "again");
    return nullptr;
  };
  term::testing::Runner r(m);
  r.init();
  // init() delivers the default size and arms the three ticks but fires none, because the fake
  // clock moves only when told to.
  EXPECT_EQ(m.log(), (std::vector<std::string>{"size:80x24"}));
  EXPECT_EQ(r.pendingTicks(), 3u);
  EXPECT_EQ(r.nextTick(), std::chrono::nanoseconds(10ms));
  // At 59 ms only the 10 ms tick is due. One millisecond more reaches 60 ms exactly, and a tick
  // due at that very instant fires.
  r.advance(59ms);
  EXPECT_EQ(notes(r), (std::vector<std::string>{"first"}));
  r.advance(1ms);
  ASSERT_EQ(firedAt.size(), 1u);
  EXPECT_EQ(firedAt[0], r.options().start + 60ms);  // the fake instant it was due
  // A single advance also fires ticks that were armed during it: "third" at 120 ms and then the
  // chain it starts. The clock still ends at the full 1060 ms, not at the last tick.
  r.advance(1s);
  EXPECT_EQ(notes(r),
            (std::vector<std::string>{"first", "second", "third", "again", "again", "again"}));
  EXPECT_EQ(r.pendingTicks(), 0u);
  EXPECT_EQ(r.now(), r.options().start + 1060ms);
  // With no tick pending there is nothing to fire, which is reported as false and does not end the
  // program.
  EXPECT_FALSE(r.fireNext());
  EXPECT_FALSE(r.quitted());
  r.key("ctrl+c");
  EXPECT_TRUE(r.quitted());
  r.type("x");  // nothing is delivered after a quit
  EXPECT_EQ(m.log().back(), "key:ctrl+c");
}

TEST(RuntimeRunner, SequencesRunInOrderAndWaitForEachMessage) {
  TestModel m;
  std::vector<std::string> started;
  // Records when a command starts, apart from the log of delivered messages, so a command started
  // too early would show even before its note arrives.
  auto step = [&](std::string text) -> Cmd {
    return [&started, text]() -> Msg {
      started.push_back(text);
      return Note{text};
    };
  };
  m.onInit = [&] {
    return term::Sequence(step("a"), noteAfter(50ms, "tick"), term::Batch(step("b1"), step("b2")),
                          term::Sequence(step("c"), step("d")), step("e"));
  };
  // Each message's own command runs beside the sequence, not in it.
  m.onUpdate = [&](const Msg& msg) -> Cmd {
    if (auto* n = msg.getIf<Note>(); n && n->text == "a") return step("after a");
    return nullptr;
  };
  term::testing::Runner r(m);
  r.init();
  // The sequence is held up by its 50 ms tick, yet the command returned for "a" has already run,
  // since it does not belong to the sequence.
  EXPECT_EQ(notes(r), (std::vector<std::string>{"a", "after a"}));
  r.advance(49ms);
  EXPECT_EQ(started, (std::vector<std::string>{"a", "after a"}));  // waits for the tick
  // Once the tick is delivered, the remaining steps need no time and run within the same advance.
  // Both commands of the batch are delivered before "c", and the inner sequence ends before "e".
  r.advance(1ms);
  EXPECT_EQ(notes(r),
            (std::vector<std::string>{"a", "after a", "tick", "b1", "b2", "c", "d", "e"}));
  // "tick" is missing here because noteAfter made it, not step.
  EXPECT_EQ(started, (std::vector<std::string>{"a", "after a", "b1", "b2", "c", "d", "e"}));

  // A quit inside a sequence stops it.
  TestModel q;
  q.onInit = [&] { return term::Sequence(step("x"), term::Quit(), step("never")); };
  term::testing::Runner rq(q);
  rq.init();
  EXPECT_TRUE(rq.quitted());
  EXPECT_EQ(notes(rq), (std::vector<std::string>{"x"}));
}

TEST(RuntimeRunner, CommandsCanBeHeldStubbedAndKeysBuilt) {
  TestModel m;
  m.onUpdate = [&](const Msg& msg) -> Cmd {
    if (auto* k = msg.getIf<KeyMsg>(); k && k->name == "enter")
      return []() -> Msg { return Note{"fetched"}; };
    return nullptr;
  };
  term::testing::Runner r(m);
  // While held, the command returned for enter is kept and not run, so the key is logged but
  // "fetched" is not.
  r.init().hold().key("enter");
  EXPECT_EQ(r.held(), 1u);  // in flight: the model can be looked at meanwhile
  EXPECT_TRUE(notes(r).empty());
  EXPECT_TRUE(r.runNext());
  EXPECT_EQ(notes(r), (std::vector<std::string>{"fetched"}));
  r.key("enter").key("enter");
  // The two commands from the enters above are discarded, so the release() that follows has
  // nothing to run and the count of notes stays at one.
  r.dropHeld();
  r.release();
  EXPECT_EQ(notes(r).size(), 1u);

  // From here on a command's result comes from this stub; the real one would have given "fetched".
  r.onCommand = [](const Cmd&) -> std::optional<Msg> { return Note{"stubbed"}; };
  r.key("enter");
  EXPECT_EQ(notes(r).back(), "stubbed");
  // One command run by runNext() and one stubbed make two. The two dropped ones do not count.
  EXPECT_EQ(r.commandsRun(), 2u);

  r.type("a é").paste("p").keys({"alt+b", "ctrl+x", "enter"}).resize(100, 30);
  // Four enters so far, three keys from "a é" and three from keys() make ten. The é is one key
  // although it is two bytes, and the paste adds no key.
  EXPECT_EQ(r.count<KeyMsg>(), 10u);
  const KeyMsg* k = r.last<KeyMsg>();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->name, "enter");
  EXPECT_EQ(r.last<term::WindowSizeMsg>()->width, 100);
  using term::testing::KeyPress;
  EXPECT_EQ(KeyPress("a").text, "a");
  EXPECT_EQ(KeyPress("語").text, "語");
  EXPECT_EQ(KeyPress(" ").name, "space");
  EXPECT_EQ(KeyPress("space").text, " ");
  EXPECT_TRUE(KeyPress("alt+b").alt);
  EXPECT_EQ(KeyPress("alt+b").text, "");
  EXPECT_EQ(KeyPress("enter").text, "");
  EXPECT_TRUE(KeyPress("x").typesText());
  auto log = m.log();
  // The enter in keys() still meets the stub, so "stubbed" is logged after that key and before the
  // resize.
  EXPECT_EQ(std::vector<std::string>(log.end() - 9, log.end()),
            (std::vector<std::string>{"key:a", "key:space", "key:é", "paste:p", "key:alt+b",
                                      "key:ctrl+x", "key:enter", "stubbed", "size:100x30"}));
}

TEST(RuntimeProgram, ManyMessagesAreDrawnInFewFrames) {
  PipeRun io;
  Drain out(io.out[0]);
  TestModel m;
  // Changed and drawn on the loop's thread and read here only after done.get(), so a plain int is
  // enough.
  int count = 0;
  m.onUpdate = [&](const Msg& msg) -> Cmd {
    if (msg.is<Note>()) ++count;
    return nullptr;
  };
  m.onView = [&] { return "count " + std::to_string(count); };
  term::Program p(m, io.options());
  auto done = runAsync([&] { return p.run(); });
  ASSERT_TRUE(m.waitForEntry("size:40x10"));
  for (int i = 0; i < 2000; ++i) p.send(Note{"n"});
  // The quit is queued behind the notes, so all 2000 must have been delivered by the time run()
  // returns.
  p.quit();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  EXPECT_EQ(count, 2000);
  std::string s = out.textEndingWith(kRestore);
  size_t frames = 0;
  for (size_t at = 0; (at = s.find("\x1b[?2026h", at)) != std::string::npos; ++at) ++frames;
  EXPECT_LT(frames, 100u);
  // The last state has to be drawn even though the quit came right behind the last note.
  EXPECT_NE(s.find("count 2000"), std::string::npos);
}

// A pty whose slave side the program runs on.
struct PtyRun {
  int master = -1, slave = -1;
  // The settings before a program touches the pty, which restored() compares against.
  struct termios before {};
  PtyRun() {
    struct winsize ws {};
    ws.ws_col = 50;
    ws.ws_row = 12;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    tcgetattr(slave, &before);
  }
  // Locals are destroyed in reverse order, so a PtyRun must be declared before the drain and the
  // program that use its descriptors.
  ~PtyRun() {
    close(master);
    close(slave);
  }
  // Input and output are the same descriptor, as on a real terminal.
  term::ProgramOptions options(bool signals) {
    term::ProgramOptions o;
    o.inFd = o.outFd = slave;
    o.catchSignals = signals;
    o.escDelay = 30ms;
    return o;
  }
  // Terminal settings belong to the device and not to a descriptor, so reading them through the
  // slave shows what the program, or a child process, has set.
  struct termios now() {
    struct termios t {};
    tcgetattr(slave, &t);
    return t;
  }
  // Equality alone would also hold if the pty had been raw from the start, so line mode and echo
  // must be on as well.
  bool restored() {
    struct termios t = now();
    return t.c_lflag == before.c_lflag && t.c_iflag == before.c_iflag &&
           t.c_oflag == before.c_oflag && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
  }
  // A failed ASSERT returns only from this function; the test that called it carries on.
  void type(std::string_view s) { ASSERT_EQ(write(master, s.data(), s.size()), (ssize_t)s.size()); }
};

TEST(RuntimeProgram, RawModeOnAPtyAndRestoredOnQuit) {
  PtyRun pty;
  Drain out(pty.master);
  TestModel m;
  term::Program p(m, pty.options(false));
  auto done = runAsync([&] { return p.run(); });
  ASSERT_TRUE(m.waitForEntry("size:50x12"));  // raw mode is on before the first message
  struct termios during = pty.now();
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  // With IXON on, the terminal would take ctrl+s and ctrl+q for flow control. With ICRNL on,
  // enter's \r would arrive as \n.
  EXPECT_FALSE(during.c_iflag & (IXON | ICRNL));
  // Signal and flow-control keys arrive as keys.
  pty.type("\x13\x11\x0f\x16\x1a");
  ASSERT_TRUE(m.waitForEntry("key:ctrl+z"));
  pty.type("\x03");
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(done.get());
  EXPECT_TRUE(pty.restored());
  auto log = m.log();
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()),
            (std::vector<std::string>{"key:ctrl+s", "key:ctrl+q", "key:ctrl+o", "key:ctrl+v",
                                      "key:ctrl+z", "key:ctrl+c"}));
}

TEST(RuntimeProgram, ResizeSignalDeliversTheNewSize) {
  PtyRun pty;
  Drain out(pty.master);
  TestModel m;
  term::Program p(m, pty.options(true));
  auto done = runAsync([&] { return p.run(); });
  ASSERT_TRUE(m.waitForEntry("size:50x12"));
  struct winsize ws {};
  ws.ws_col = 70;
  ws.ws_row = 20;
  ioctl(pty.master, TIOCSWINSZ, &ws);
  // The pty is not this process's controlling terminal, so setting its size does not bring the
  // signal here; the test sends it to itself.
  kill(getpid(), SIGWINCH);
  ASSERT_TRUE(m.waitForEntry("size:70x20"));
  p.quit();
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(done.get());
}

TEST(RuntimeProgram, TerminatingSignalsRestoreTheTerminal) {
  struct sigaction before {};
  // With a null new action this only reads the current disposition, to compare once the three runs
  // are over.
  sigaction(SIGTERM, nullptr, &before);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    PtyRun pty;
    Drain out(pty.master);
    TestModel m;
    term::Program p(m, pty.options(true));
    auto done = runAsync([&] { return p.run(); });
    ASSERT_TRUE(m.waitForEntry("size:50x12"));
    // Shows that raw mode is on, without which the check after the signal would prove nothing.
    EXPECT_FALSE(pty.restored());
    // The signal goes to the test process itself. The program's handler must be in place by the
    // first message, because the default action would end the whole test run.
    kill(getpid(), sig);
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready) << sig;
    auto r = done.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, term::ProgramError::kKilled);
    EXPECT_NE(r->message.find(sig == SIGTERM  ? "SIGTERM"
                              : sig == SIGHUP ? "SIGHUP"
                                              : "SIGINT"),
              std::string::npos);
    EXPECT_TRUE(pty.restored()) << sig;
    EXPECT_TRUE(out.textEndingWith(kRestore).ends_with(kRestore));
  }
  // The previous dispositions are back.
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// What ends the process at once restores the terminal first: an exception
// nobody catches on a thread of the program's own (std::terminate), and an
// abort. The program runs in a child process on the pty; it dies of SIGABRT
// as it would have, and the terminal is back as it was.
TEST(RuntimeProgram, AnAbortOrAnUncaughtExceptionOnAnyThreadRestoresTheTerminal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer takes over abort and the crash signals in the child";
#endif
  enum class End { uncaught, abort };
  for (End end : {End::uncaught, End::abort}) {
    PtyRun pty;
    Drain out(pty.master);
    // Only the calling thread exists in the child. The drain's thread stays in the parent and goes
    // on reading what the child writes to the pty.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child is meant to die of SIGABRT, so core dumps are turned off for it.
      rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      TestModel m;
      m.onUpdate = [&](const Msg& msg) -> Cmd {
        if (!msg.is<Note>()) return nullptr;
        if (end == End::abort) std::abort();
        // Thrown on a thread of its own because run() catches what escapes from update itself.
        // Here nothing catches it, so it ends in std::terminate.
        std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
        return nullptr;
      };
      term::Program p(m, pty.options(true));
      // run() keeps the child's main thread busy, so a helper waits for the first message and then
      // sends the note that sets off the end.
      std::thread poke([&] {
        if (m.waitForEntry("size:50x12")) p.send(Note{"x"});
      });
      poke.detach();
      p.run();
      // Reached only if run() returned, which fails the parent's WIFSIGNALED check. _exit leaves
      // without running the exit handlers copied from the test process.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    // The parent still holds both ends of the pty, so the settings can be read after the child is
    // gone.
    EXPECT_TRUE(pty.restored()) << int(end);
    EXPECT_TRUE(out.textEndingWith(kRestore).ends_with(kRestore)) << int(end);
  }
}

TEST(RuntimeProgram, AnExceptionEscapingUpdateRestoresTheTerminal) {
  PtyRun pty;
  Drain out(pty.master);
  TestModel m;
  m.onUpdate = [&](const Msg& msg) -> Cmd {
    if (msg.is<Note>()) throw std::runtime_error("boom");
    return nullptr;
  };
  term::Program p(m, pty.options(true));
  auto done = runAsync([&] { return p.run(); });
  ASSERT_TRUE(m.waitForEntry("size:50x12"));
  p.send(Note{"x"});
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  auto r = done.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, term::ProgramError::kPanic);
  // The message names the part that failed and adds the exception's what(); a throwing command
  // below gives "a command failed" in the same form.
  EXPECT_EQ(r->message, "update failed: boom");
  EXPECT_TRUE(pty.restored());

  // A command that throws ends the program the same way.
  PtyRun pty2;
  Drain out2(pty2.master);
  TestModel m2;
  m2.onInit = [] { return []() -> Msg { throw std::runtime_error("bad"); }; };
  term::Program p2(m2, pty2.options(false));
  // Called directly on this thread, since the command from init throws by itself and ends the run
  // without any input.
  auto r2 = p2.run();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->message, "a command failed: bad");
  EXPECT_TRUE(pty2.restored());
}

}  // namespace
