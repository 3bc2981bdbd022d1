// The renderer's diff-and-write for a 200 × 60 screen (one line changed, and
// every line changed), the bytes a keystroke, a changed word and a full
// repaint cost, the time from a key's bytes to its frame on a pty, input
// decoding throughput, and resident memory over 100,000 frames.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "term/input.h"
#include "term/key.h"
#include "term/program.h"
#include "term/renderer.h"
#include "term/terminal.h"
#include "term/textinput.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 60;

// One styled screen line of about the full width; `salt` changes its text.
std::string styledLine(int row, int salt) {
  std::string s = "\x1b[38;2;" + std::to_string(80 + row) + ";160;220m";
  s += "│ " + std::to_string(row) + " ";
  while (s.size() < 190) s += "step " + std::to_string(row * 7 + salt) + " · ";
  s += "\x1b[0m \x1b[1mé語\x1b[0m";
  return s;
}

std::string screen(int salt, int changedRow) {
  std::string v;
  for (int r = 0; r < kHeight; ++r) {
    if (r) v += '\n';
    v += styledLine(r, (changedRow < 0 || r == changedRow) ? salt : 0);
  }
  return v;
}

int devNull() {
  static int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

void BM_RenderOneLineChanged(benchmark::State& state) {
  term::Renderer r;
  r.resize(kWidth, kHeight);
  const std::string a = screen(1, 30), b = screen(2, 30);
  r.render(a);
  size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    std::string out = r.render((frames & 1) ? a : b);
    term::WriteAll(devNull(), out);
    bytes += out.size();
    ++frames;
  }
  auto line = term::MakeFrame(b, kWidth, kHeight)[30];
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
  state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_RenderOneLineChanged);

void BM_RenderEveryLineChanged(benchmark::State& state) {
  term::Renderer r;
  r.resize(kWidth, kHeight);
  const std::string a = screen(1, -1), b = screen(2, -1);
  r.render(a);
  size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    std::string out = r.render((frames & 1) ? a : b);
    term::WriteAll(devNull(), out);
    bytes += out.size();
    ++frames;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
  state.counters["screen_bytes"] = static_cast<double>(b.size());
}
BENCHMARK(BM_RenderEveryLineChanged);

// The pure diff of two prepared frames, without cutting or writing.
void BM_DiffFramesOneLine(benchmark::State& state) {
  auto a = term::MakeFrame(screen(1, 30), kWidth, kHeight);
  auto b = term::MakeFrame(screen(2, 30), kWidth, kHeight);
  for (auto _ : state) benchmark::DoNotOptimize(term::DiffFrames(a, b, kWidth, false));
}
BENCHMARK(BM_DiffFramesOneLine);

// A full repaint of the 200 × 60 styled screen (after a resize or an
// invalidate).
void BM_RenderFullRepaint(benchmark::State& state) {
  term::Renderer r;
  r.resize(kWidth, kHeight);
  const std::string v = screen(1, -1);
  size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    r.invalidate();
    std::string out = r.render(v);
    term::WriteAll(devNull(), out);
    bytes += out.size();
    ++frames;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
}
BENCHMARK(BM_RenderFullRepaint);

// An app screen 120 columns wide: a styled transcript, and at the bottom a
// text input inside a bordered box, with a status line under it.
constexpr int kAppWidth = 120;
constexpr int kAppHeight = 40;

std::string sgr(std::string_view code, std::string_view s) {
  return "\x1b[" + std::string(code) + "m" + std::string(s) + "\x1b[0m";
}

class InputScreen {
 public:
  InputScreen() {
    input_.prompt = "> ";
    input_.setWidth(kAppWidth - 6);
    input_.promptStyle = [](std::string_view s) { return sgr("38;2;120;180;250;1", s); };
    input_.textStyle = [](std::string_view s) { return sgr("38;2;230;230;230", s); };
    input_.cursor.blinks = false;
    input_.focus();
    input_.setValue("what is the derivative of x squared plus");
  }
  void key(const std::string& name) {
    input_.update(term::Msg(name.size() == 1 ? term::KeyMsg{name, name} : term::KeyMsg{name, ""}));
  }
  std::string view() const {
    std::string v;
    for (int i = 0; i < kAppHeight - 4; ++i) {
      v += sgr("38;2;150;150;150", "  step " + std::to_string(i) + " · ") +
           sgr("38;2;220;200;120", "x² + 2x = " + std::to_string(i * 3)) + "\n";
    }
    const std::string border = "38;2;90;90;110";
    v += sgr(border, "╭" + repeat("─", kAppWidth - 2) + "╮") + "\n";
    std::string line = input_.view();
    int pad = kAppWidth - 4 - term::stringWidth(line);
    v += sgr(border, "│") + " " + line + std::string(static_cast<size_t>(std::max(pad, 0)), ' ') +
         " " + sgr(border, "│") + "\n";
    v += sgr(border, "╰" + repeat("─", kAppWidth - 2) + "╯") + "\n";
    v += sgr("2", "enter send · ctrl+c quit") + "   " + sgr("38;2;120;200;120", "12.5 tokens");
    return v;
  }

 private:
  static std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  }
  term::TextInput input_;
};

// One typed character (and its deletion) in the 120-column input line.
void BM_BytesPerTypedCharacter(benchmark::State& state) {
  InputScreen app;
  term::Renderer r;
  r.resize(kAppWidth, kAppHeight);
  r.render(app.view());
  size_t typed = 0, deleted = 0, n = 0;
  for (auto _ : state) {
    app.key("x");
    std::string a = r.render(app.view());
    app.key("backspace");
    std::string b = r.render(app.view());
    term::WriteAll(devNull(), a);
    term::WriteAll(devNull(), b);
    typed += a.size();
    deleted += b.size();
    ++n;
  }
  state.counters["bytes_typed"] = static_cast<double>(typed) / static_cast<double>(n);
  state.counters["bytes_deleted"] = static_cast<double>(deleted) / static_cast<double>(n);
}
BENCHMARK(BM_BytesPerTypedCharacter);

// One word changed in the middle of a 120-column styled line.
void BM_BytesPerChangedWord(benchmark::State& state) {
  auto line = [](std::string_view word) {
    std::string s = sgr("38;2;150;150;150", "  Step 3 ·") + " multiply both sides by the " +
                    sgr("1", std::string(word)) + " of the fraction, then " +
                    sgr("38;2;220;200;120", "collect the terms in x") + " on the left side";
    return s + std::string(static_cast<size_t>(kAppWidth - term::stringWidth(s)), ' ');
  };
  const std::string a = "title\n" + line("numerator") + "\nfooter";
  const std::string b = "title\n" + line("nominator") + "\nfooter";
  term::Renderer r;
  r.resize(kAppWidth, kAppHeight);
  r.render(a);
  size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    std::string out = r.render((frames & 1) ? a : b);
    term::WriteAll(devNull(), out);
    bytes += out.size();
    ++frames;
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
}
BENCHMARK(BM_BytesPerChangedWord);

// The app screen as a program on a pty; every key press is answered by the
// frame that shows it.
class InputModel : public term::Model {
 public:
  term::Cmd init() override { return nullptr; }
  term::Cmd update(const term::Msg& m) override {
    if (auto* k = m.getIf<term::KeyMsg>()) {
      if (k->name == "ctrl+c") return term::Quit();
      app_.key(k->name);
    }
    return nullptr;
  }
  std::string view() const override { return app_.view(); }

 private:
  InputScreen app_;
};

// Reads what the master side has until `wait` passes without a byte.
size_t drainPty(int fd, int waitMs) {
  size_t n = 0;
  char buf[65536];
  struct pollfd p {
    fd, POLLIN, 0
  };
  while (poll(&p, 1, waitMs) > 0) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  return n;
}

// From writing a key's bytes on an idle program (no frame in the last 30 ms)
// to reading the last byte of the frame that shows it.
void BM_KeyToFrameLatency(benchmark::State& state) {
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_col = kAppWidth;
  ws.ws_row = kAppHeight;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    state.SkipWithError("no pty");
    return;
  }
  InputModel model;
  term::ProgramOptions o;
  o.inFd = o.outFd = slave;
  o.catchSignals = false;
  term::Program program(model, o);
  auto done = std::async(std::launch::async, [&] { return program.run(); });
  drainPty(master, 200);  // the first frame
  const char* keys[] = {"x", "\x7f"};
  size_t i = 0, bytes = 0;
  char buf[65536];
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const char* k = keys[i++ & 1];
    auto t0 = std::chrono::steady_clock::now();
    if (write(master, k, 1) != 1) break;
    // A keystroke's frame is one write: it arrives in one read.
    struct pollfd p {
      master, POLLIN, 0
    };
    ssize_t r = poll(&p, 1, 1000) > 0 ? read(master, buf, sizeof buf) : -1;
    auto t1 = std::chrono::steady_clock::now();
    if (r <= 0) {
      state.SkipWithError("no frame");
      break;
    }
    bytes += static_cast<size_t>(r) + drainPty(master, 5);
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["bytes_per_key"] =
      static_cast<double>(bytes) / static_cast<double>(std::max<size_t>(i, 1));
  program.quit();
  done.wait();
  drainPty(master, 50);
  close(master);
  close(slave);
}
BENCHMARK(BM_KeyToFrameLatency)->UseManualTime()->Iterations(150)->Unit(benchmark::kMicrosecond);

void BM_DecodeInput(benchmark::State& state) {
  std::string chunk;
  for (int i = 0; i < 200; ++i) {
    chunk += "typing some text ";
    chunk += "héllo 語 ";
    chunk +=
        "\x1b[A\x1b[1;5C\x1bOP\x1b[3~\x7f\r\x01\x1b"
        "b";
  }
  chunk += "\x1b[200~" + std::string(4096, 'p') + "\n" + std::string(4096, 'q') + "\x1b[201~";
  term::InputDecoder d;
  std::vector<term::InputEvent> out;
  size_t events = 0;
  for (auto _ : state) {
    // Reads of at most 4 KiB, as the loop does.
    for (size_t at = 0; at < chunk.size(); at += 4096) {
      out.clear();
      d.feed(std::string_view(chunk).substr(at, 4096), out);
      events += out.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
  state.counters["events_per_pass"] =
      static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DecodeInput);

long residentKiB() {
  long pages = 0, rss = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
    std::fclose(f);
  }
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

// Memory stays flat: resident size after 10,000 frames and after 100,000.
void BM_MemoryOver100kFrames(benchmark::State& state) {
  for (auto _ : state) {
    term::Renderer r;
    r.resize(kWidth, kHeight);
    std::vector<std::string> views;
    for (int i = 0; i < 16; ++i) views.push_back(screen(i + 1, (i * 7) % kHeight));
    long at10k = 0;
    for (int i = 0; i < 100000; ++i) {
      std::string out = r.render(views[static_cast<size_t>(i) % views.size()]);
      term::WriteAll(devNull(), out);
      if (i == 9999) at10k = residentKiB();
    }
    long at100k = residentKiB();
    state.counters["rss_kib_at_10k"] = static_cast<double>(at10k);
    state.counters["rss_kib_at_100k"] = static_cast<double>(at100k);
    state.counters["growth_kib"] = static_cast<double>(at100k - at10k);
  }
}
BENCHMARK(BM_MemoryOver100kFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
