// The full-screen app's chat screen, 120 × 36, with a long transcript
// (questions, worked answers and notes) and a half-typed question in the
// input line, drawn through the renderer the way the program's loop does:
// the bytes one typed character costs, the time of a whole typing frame
// (the model's update with the key, its view, the renderer's diff), and the
// bytes of a full repaint. No service is contacted: the model is signed in
// by a start-up message, and the commands its update returns are not run.
//
// An update lays into the viewport only the transcript entries whose drawing
// changed (none while a key is typed in the input line), so the frame time
// does not follow the transcript's length; app_transcript_bench measures
// that with an answer typing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "answer/layout.h"
#include "answer/reveal.h"
#include "app/model.h"
#include "term/key.h"
#include "term/program.h"
#include "term/renderer.h"
#include "term/terminal.h"

namespace {

using namespace std::chrono_literals;
using tavrin::app::model;

constexpr int kWidth = 120;
constexpr int kHeight = 36;
constexpr int kRounds = 120;  // question and answer pairs, a note every fourth

int devNull() {
  static int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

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

// A signed-in app on its chat screen with the transcript and the input line
// filled; its clock stands still so every run draws the same frames.
class ChatScreen {
 public:
  ChatScreen() : client_(tavrin::api::New("http://127.0.0.1:9", "tok")) {
    cfg_.Token = "tok";
    cfg_.Email = "sam@example.com";
    cfg_.SeenGuide = true;
    cfg_.NoAnimations = true;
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
    for (int i = 0; i < kRounds; ++i) {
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
      if (i % 4 == 3) m->pushInfo("Saved to your revision list. Open /sessions to see it again.");
    }
    for (char c : std::string("what is the derivative of x cubed plus")) key(std::string(1, c));
  }

  bool onChat() const { return m->screen == tavrin::app::screenChat; }
  size_t entries() const { return m->entries.size(); }

  // A key through the model's real update step.
  void key(const std::string& name) {
    term::KeyMsg k{name, name.size() == 1 ? name : std::string(), false};
    if (name == "space") k.text = " ";
    benchmark::DoNotOptimize(m->update(term::Msg(k)));
  }
  std::string render(term::Renderer& r) const { return r.render(m->view(), m->cursorPosition()); }

  std::unique_ptr<model> m;

 private:
  tavrin::config::Config cfg_;
  tavrin::api::Client client_;
  tavrin::app::TimePoint now_ = tavrin::app::clock::now();
};

bool ready(benchmark::State& state, const ChatScreen& app) {
  if (app.onChat()) return true;
  state.SkipWithError("the app did not reach its chat screen");
  return false;
}

// One typed character, then its deletion: the bytes each frame writes.
void BM_AppChatBytesPerTypedCharacter(benchmark::State& state) {
  ChatScreen app;
  if (!ready(state, app)) return;
  term::Renderer r;
  r.resize(kWidth, kHeight);
  term::WriteAll(devNull(), app.render(r));
  size_t typed = 0, deleted = 0, n = 0;
  for (auto _ : state) {
    app.key("x");
    std::string a = app.render(r);
    app.key("backspace");
    std::string b = app.render(r);
    term::WriteAll(devNull(), a);
    term::WriteAll(devNull(), b);
    typed += a.size();
    deleted += b.size();
    ++n;
  }
  state.counters["bytes_typed"] = static_cast<double>(typed) / static_cast<double>(n);
  state.counters["bytes_deleted"] = static_cast<double>(deleted) / static_cast<double>(n);
  state.counters["entries"] = static_cast<double>(app.entries());
}
BENCHMARK(BM_AppChatBytesPerTypedCharacter);

// A whole typing frame: the key through update, the view, the renderer's
// bytes written out. Typing and deleting alternate.
void BM_AppChatTypingFrame(benchmark::State& state) {
  ChatScreen app;
  if (!ready(state, app)) return;
  term::Renderer r;
  r.resize(kWidth, kHeight);
  term::WriteAll(devNull(), app.render(r));
  size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    app.key((frames & 1) ? "backspace" : "x");
    std::string out = app.render(r);
    term::WriteAll(devNull(), out);
    bytes += out.size();
    ++frames;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
}
BENCHMARK(BM_AppChatTypingFrame)->Unit(benchmark::kMicrosecond);

// The parts of a typing frame: the update step alone, the view alone (of
// an unchanged model), and the two together without the renderer.
void BM_AppChatUpdateOnly(benchmark::State& state) {
  ChatScreen app;
  if (!ready(state, app)) return;
  size_t frames = 0;
  for (auto _ : state) app.key((frames++ & 1) ? "backspace" : "x");
}
BENCHMARK(BM_AppChatUpdateOnly)->Unit(benchmark::kMicrosecond);

void BM_AppChatViewOnly(benchmark::State& state) {
  ChatScreen app;
  if (!ready(state, app)) return;
  for (auto _ : state) benchmark::DoNotOptimize(app.m->view());
}
BENCHMARK(BM_AppChatViewOnly)->Unit(benchmark::kMicrosecond);

void BM_AppChatUpdateAndView(benchmark::State& state) {
  ChatScreen app;
  if (!ready(state, app)) return;
  size_t frames = 0;
  for (auto _ : state) {
    app.key((frames++ & 1) ? "backspace" : "x");
    benchmark::DoNotOptimize(app.m->view());
  }
}
BENCHMARK(BM_AppChatUpdateAndView)->Unit(benchmark::kMicrosecond);

// A full repaint of the chat screen (after a resize or an invalidate).
void BM_AppChatFullRepaint(benchmark::State& state) {
  ChatScreen app;
  if (!ready(state, app)) return;
  term::Renderer r;
  r.resize(kWidth, kHeight);
  const std::string view = app.m->view();
  const auto cursor = app.m->cursorPosition();
  size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    r.invalidate();
    std::string out = r.render(view, cursor);
    term::WriteAll(devNull(), out);
    bytes += out.size();
    ++frames;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
  state.counters["view_bytes"] = static_cast<double>(view.size());
}
BENCHMARK(BM_AppChatFullRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
