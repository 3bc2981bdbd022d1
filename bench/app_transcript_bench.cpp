// The app with a long transcript while an answer types, 120 × 36: the cost
// of one frame (the model's update with the frame tick, then its view), the
// bytes the renderer writes for it against the bytes of the lines that
// changed, and the resident memory of a model holding 1,000 answers. No
// service is contacted: the model is signed in by a start-up message and
// the commands its update returns are not run; its clock moves one frame
// per iteration.
//
//   build/bench/app_transcript_bench --benchmark_repetitions=5
//
// The frame time is given per transcript size (entries), for a frame of a
// typing answer and for a key typed into the input line; neither should grow
// with the transcript, since only what changed is looked at and drawn again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "answer/layout.h"
#include "answer/reveal.h"
#include "app/model.h"
#include "term/key.h"
#include "term/program.h"
#include "term/renderer.h"

namespace {

using namespace std::chrono_literals;
using tavrin::app::model;
using tavrin::app::TimePoint;

constexpr int kWidth = 120;
constexpr int kHeight = 36;
constexpr std::chrono::nanoseconds kFrame{16'666'666};

std::string reply(int i) {
  const std::string n = std::to_string(i);
  return "[topic] Derivatives\n"
         "[step 1] Write the function as $f(x) = x^2 + " +
         n + "x + " + n +
         "$ and recall the power rule $\\frac{d}{dx} x^n = n x^{n-1}$.\n"
         "[step 2] Differentiate each term: $\\frac{d}{dx} x^2 = 2x$, $\\frac{d}{dx} " +
         n + "x = " + n +
         "$, and the constant gives $0$.\n"
         "[step 3] Add the parts together to get $f'(x) = 2x + " +
         n +
         "$.\n"
         "[answer] $f'(x) = 2x + " +
         n + "$";
}

// A longer reply for the answer that types: several steps, so a frame
// draws a good few rows of it.
std::string typingReply() {
  std::string r = "[topic] Quadratic equations\n";
  for (int s = 1; s <= 6; ++s) {
    r += "[step " + std::to_string(s) +
         "] Move every term to one side so that $x^2 - 5x + 6 = 0$, then look for two "
         "numbers whose product is $6$ and whose sum is $-5$; they are $-2$ and $-3$.\n";
  }
  return r + "[answer] $x = 2$ or $x = 3$";
}

// Resident memory of this process in bytes (VmRSS), 0 when unknown.
double residentBytes() {
  double kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtod(line + 6, nullptr);
    std::fclose(f);
  }
  return kb * 1024;
}

// A signed-in app on its chat screen with `entries` transcript entries
// (question and answer pairs, all finished) drawn once.
class LongTranscript {
 public:
  explicit LongTranscript(int entries) : client_(tavrin::api::New("http://127.0.0.1:9", "tok")) {
    cfg_.Token = "tok";
    cfg_.Email = "sam@example.com";
    cfg_.SeenGuide = true;
    cfg_.NoAnimations = true;
    cfg_.NoStepReveal = true;
    tavrin::app::environment env;
    env.now = [this] { return now_; };
    env.save = [](const tavrin::config::Config&) -> tavrin::Result<void> { return {}; };
    env.openURL = [](std::string_view) -> tavrin::Result<void> { return {}; };
    env.website = "https://tavrin.example";
    m = std::make_unique<model>(&cfg_, &client_, env);
    m->input.cursor.blinks = false;
    (void)m->init();
    (void)m->update(term::WindowSizeMsg{kWidth, kHeight});
    tavrin::app::startupMsg s;
    s.me = std::make_shared<tavrin::wire::Me>();
    s.me->Username = "sam";
    s.me->Credits = 50;
    (void)m->update(s);
    (void)m->update(tavrin::app::frameMsg{now_});
    const int w = tavrin::answer::contentWidth(kWidth);
    for (int i = 0; static_cast<int>(m->entries.size()) + 2 <= entries; ++i) {
      m->pushQuestion("what is the derivative of x squared plus " + std::to_string(i) + "x", "");
      auto a = std::make_shared<tavrin::answer::answerState>(
          tavrin::answer::newAnswer(now_ - 1h, false));
      a->setText(reply(i), w);
      a->done = true;
      a->skipped = true;
      a->revealed = tavrin::answer::countLetters(a->rows);
      a->doneAt = now_ - 1h;
      a->footer = "Calculus · 3 tokens · " + std::to_string(400 - i) + " left";
      m->pushAnswer(a);
    }
    (void)m->update(tavrin::app::frameMsg{now_});
  }

  bool onChat() const { return m->screen == tavrin::app::screenChat; }

  // A new answer at the end of the transcript, typing from its start.
  void startAnswer() {
    if (typing_) m->dropAnswer(typing_);
    typing_ = std::make_shared<tavrin::answer::answerState>(tavrin::answer::newAnswer(now_, false));
    typing_->setText(typingReply(), tavrin::answer::contentWidth(kWidth));
    typing_->footer = "Algebra · 3 tokens · 12 left";
    m->pushAnswer(typing_);
    m->typing = typing_;
    (void)m->update(tavrin::app::frameMsg{now_});
  }
  bool typing() const { return m->typing != nullptr; }

  // A key through the real update step (the clock stands still).
  void key(const std::string& name) {
    term::KeyMsg k{name, name.size() == 1 ? name : std::string(), false};
    benchmark::DoNotOptimize(m->update(term::Msg(k)));
  }

  // One frame: the tick through the real update step.
  void frame() {
    now_ += kFrame;
    benchmark::DoNotOptimize(m->update(tavrin::app::frameMsg{now_}));
  }

  std::unique_ptr<model> m;

 private:
  tavrin::config::Config cfg_;
  tavrin::api::Client client_;
  TimePoint now_ = tavrin::app::clock::now();
  std::shared_ptr<tavrin::answer::answerState> typing_;
};

bool ready(benchmark::State& state, const LongTranscript& app) {
  if (app.onChat()) return true;
  state.SkipWithError("the app did not reach its chat screen");
  return false;
}

// Resident memory with 1,000 answers (and their 1,000 questions) in the
// transcript, drawn into the viewport: the process before the model is
// built, after, and the difference. It runs first, so no other benchmark's
// freed memory is counted.
void BM_AppMemoryWith1000Answers(benchmark::State& state) {
  for (auto _ : state) {
    const double before = residentBytes();
    LongTranscript app(2000);
    if (!ready(state, app)) return;
    benchmark::DoNotOptimize(app.m->view());
    const double after = residentBytes();
    state.counters["rss_mb"] = after / 1e6;
    state.counters["rss_before_mb"] = before / 1e6;
    state.counters["model_mb"] = (after - before) / 1e6;
    state.counters["viewport_lines"] = app.m->vp.totalLineCount();
  }
}
BENCHMARK(BM_AppMemoryWith1000Answers)->Iterations(1)->Unit(benchmark::kMillisecond);

// update + view of one frame while the last answer types; a new answer
// starts (outside the timing) whenever one has finished.
void BM_AppTypingFrame(benchmark::State& state) {
  LongTranscript app(static_cast<int>(state.range(0)));
  if (!ready(state, app)) return;
  app.startAnswer();
  for (auto _ : state) {
    if (!app.typing()) {
      state.PauseTiming();
      app.startAnswer();
      state.ResumeTiming();
    }
    app.frame();
    benchmark::DoNotOptimize(app.m->view());
  }
  state.counters["entries"] = static_cast<double>(app.m->entries.size());
}
BENCHMARK(BM_AppTypingFrame)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// update + view of one key typed into the input line while the transcript
// stands idle: a character, then its deletion, in turn. Nothing in the
// transcript changes, so the frame should cost the same at every length.
void BM_AppKeyFrame(benchmark::State& state) {
  LongTranscript app(static_cast<int>(state.range(0)));
  if (!ready(state, app)) return;
  for (char c : std::string("what is the derivative")) app.key(std::string(1, c));
  size_t frames = 0;
  for (auto _ : state) {
    app.key((frames++ & 1) ? "backspace" : "x");
    benchmark::DoNotOptimize(app.m->view());
  }
  state.counters["entries"] = static_cast<double>(app.m->entries.size());
}
BENCHMARK(BM_AppKeyFrame)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// The bytes the renderer writes for a typing frame, against the bytes of
// the lines of the new frame that differ from the old one (what a renderer
// that rewrites every changed line whole would send).
void BM_AppTypingFrameBytes(benchmark::State& state) {
  LongTranscript app(1000);
  if (!ready(state, app)) return;
  app.startAnswer();
  term::Renderer r;
  r.resize(kWidth, kHeight);
  std::string view = app.m->view();
  (void)r.render(view);
  double written = 0, changed = 0, frames = 0, idle = 0;
  for (auto _ : state) {
    if (!app.typing()) app.startAnswer();
    app.frame();
    std::string next = app.m->view();
    const std::string out = r.render(next);
    state.PauseTiming();
    const term::Frame before = term::MakeFrame(view, kWidth, kHeight);
    const term::Frame after = term::MakeFrame(next, kWidth, kHeight);
    size_t lines = 0;
    for (size_t i = 0; i < after.size(); ++i)
      if (i >= before.size() || before[i] != after[i]) lines += after[i].size() + 1;
    if (lines == 0) ++idle;
    written += static_cast<double>(out.size());
    changed += static_cast<double>(lines);
    ++frames;
    view = std::move(next);
    state.ResumeTiming();
  }
  state.counters["bytes_per_frame"] = written / frames;
  state.counters["changed_line_bytes"] = changed / frames;
  state.counters["ratio"] = changed > 0 ? written / changed : 0;
  state.counters["unchanged_frames"] = idle;
}
BENCHMARK(BM_AppTypingFrameBytes)->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace
