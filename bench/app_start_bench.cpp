// The real tavrin binary on a pty, signed in against the reference service
// on loopback: the time from starting the program to the arrival of its
// first drawn frame (the splash), and its resident memory once it sits idle
// on the chat screen.
//
//   cmake --build build --target app_start_bench tavrin
//   build/bench/app_start_bench
//
// The pty answers like a terminal: the program asks for the background
// colour (OSC 11) followed by a device attributes request before it draws,
// and a terminal answers at once; one that never answered would cost the
// query's whole 100 ms wait.
//
// A frame that touches several lines ends with the end of synchronized
// output (ESC [ ? 2026 l), so the first frame has arrived with the first such
// sequence. Each run is ended with ctrl+c, which quits on the splash at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "http/http.h"
#include "service/service.h"

namespace {

using namespace std::chrono_literals;
using namespace tavrin;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::string_view kFrameEnd = "\x1b[?2026l";

// The reference service on a fresh database, and a signed-in account's
// settings in a private configuration folder.
struct Live {
  std::string dir;
  std::unique_ptr<server::Service> svc;
  std::unique_ptr<server::HttpServer> http;
  std::thread thread;
  std::string base;

  Live() {
    char tmpl[] = "/tmp/tavrin-start-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    svc = std::move(
        *server::Service::open(dir + "/tavrin.db", server::Options{}, server::NewMathsTutor()));
    server::HttpOptions o;
    o.streamDelay = std::chrono::milliseconds(0);
    http = std::make_unique<server::HttpServer>(*svc, o);
    base = "http://127.0.0.1:" + std::to_string(*http->bind("127.0.0.1", 0));
    svc->options().publicBase = base;
    thread = std::thread([this] { http->run(); });

    (void)svc->addUser("sam@example.com", "bench password", 100, true, true);
    api::Client c = api::New(base, "");
    (void)c.Login(Deadline::in(std::chrono::seconds(20)), "sam@example.com", "bench password");
    fs::create_directories(dir + "/xdg/tavrin");
    fs::permissions(dir + "/xdg/tavrin", fs::perms::owner_all);
    std::ofstream(dir + "/xdg/tavrin/config.json")
        << R"({"token": ")" << c.token() << R"(", "email": "sam@example.com", "seenGuide": true})";
    fs::permissions(dir + "/xdg/tavrin/config.json",
                    fs::perms::owner_read | fs::perms::owner_write);
  }
  ~Live() {
    http->stop();
    thread.join();
    http.reset();
    svc.reset();
    std::filesystem::remove_all(dir);
  }
};

Live& live() {
  static Live l;
  return l;
}

// tavrin running on the far side of a pty, 120 × 36.
struct Running {
  pid_t pid = -1;
  int fd = -1;
  std::string out;
  size_t answered = 0;                     // how much of out has been looked at for queries
  std::optional<Clock::time_point> asked;  // when the background query came

  Running() {
    // Everything the child needs is made before the fork: the service's
    // thread may hold a lock the child would wait on for ever.
    const std::string vars[] = {"TAVRIN_API=" + live().base,
                                "XDG_CONFIG_HOME=" + live().dir + "/xdg", "HOME=" + live().dir,
                                "TERM=xterm-256color", "PATH=/usr/bin:/bin"};
    char* envp[std::size(vars) + 1] = {};
    for (size_t i = 0; i < std::size(vars); ++i) envp[i] = const_cast<char*>(vars[i].c_str());
    char name[] = "tavrin";
    char* argv[] = {name, nullptr};
    struct winsize ws {};
    ws.ws_col = 120;
    ws.ws_row = 36;
    pid = forkpty(&fd, nullptr, nullptr, &ws);
    if (pid == 0) {
      execve(TAVRIN_BINARY, argv, envp);
      _exit(127);
    }
  }
  // Reads until `done` holds for what arrived, the program closes the pty or
  // the time is up; false unless `done` held.
  bool readUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done(out)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left <= 0ms) return false;
      struct pollfd p {
        fd, POLLIN, 0
      };
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return done(out);
      out.append(buf, static_cast<size_t>(n));
      answer();
    }
    return true;
  }
  // The terminal's answers to the queries that have arrived: a dark
  // background, and device attributes.
  void answer() {
    static constexpr std::string_view kBackground = "\x1b]11;?";
    static constexpr std::string_view kAttributes = "\x1b[c";
    static constexpr std::string_view kDark = "\x1b]11;rgb:1c1c/1c1c/1c1c\x1b\\";
    static constexpr std::string_view kVt220 = "\x1b[?62;22c";
    for (;;) {
      const size_t b = out.find(kBackground, answered), a = out.find(kAttributes, answered);
      if (b == std::string::npos && a == std::string::npos) break;
      if (b < a) {
        if (!asked) asked = Clock::now();
        (void)!write(fd, kDark.data(), kDark.size());
        answered = b + kBackground.size();
      } else {
        (void)!write(fd, kVt220.data(), kVt220.size());
        answered = a + kAttributes.size();
      }
    }
    // A query cut between two reads is found again next time.
    answered = std::max(answered, out.size() > 8 ? out.size() - 8 : size_t{0});
  }
  // Waits for `quiet` without output (at most `limit`).
  void waitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      struct pollfd p {
        fd, POLLIN, 0
      };
      if (poll(&p, 1, static_cast<int>(quiet.count())) == 0) return;
      char buf[4096];
      if (read(fd, buf, sizeof buf) <= 0) return;
    }
  }
  // The main thread's time on a CPU and time waiting for one, in seconds
  // (the kernel's scheduler statistics).
  std::pair<double, double> scheduled() const {
    double cpu = 0, waited = 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    in >> cpu >> waited;
    return {cpu / 1e9, waited / 1e9};
  }
  // VmRSS and VmHWM of the program in bytes.
  std::pair<double, double> memory() const {
    double rss = 0, peak = 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("VmRSS:")) rss = std::strtod(line.c_str() + 6, nullptr) * 1024;
      if (line.starts_with("VmHWM:")) peak = std::strtod(line.c_str() + 6, nullptr) * 1024;
    }
    return {rss, peak};
  }
  // ctrl+c twice (the splash quits on the first, the chat on the second);
  // the program is killed if it has not gone within 10 seconds.
  ~Running() {
    if (pid <= 0) return;
    (void)!write(fd, "\x03", 1);
    readUntil([](const std::string&) { return false; }, 300ms);
    (void)!write(fd, "\x03", 1);
    int status = 0;
    const auto end = Clock::now() + 10s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      readUntil([](const std::string&) { return false; }, 50ms);
    }
    close(fd);
  }
};

// Start to first frame, one start per iteration (manual time: the program's
// ending is not counted).
void BM_AppFirstFrame(benchmark::State& state) {
  (void)live();
  int failed = 0;
  std::vector<double> took, toQuery, onCpu, queued;
  for (auto _ : state) {
    const auto start = Clock::now();
    Running app;
    const bool drawn = app.readUntil(
        [](const std::string& s) { return s.find(kFrameEnd) != std::string::npos; }, 10s);
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(t);
    const auto [cpu, waited] = app.scheduled();
    if (!drawn) ++failed;
    took.push_back(t);
    onCpu.push_back(cpu);
    queued.push_back(waited);
    if (app.asked) toQuery.push_back(std::chrono::duration<double>(*app.asked - start).count());
  }
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2] * 1e3;
  };
  state.counters["failed"] = failed;
  state.counters["median_ms"] = median(took);
  state.counters["min_ms"] = took.empty() ? 0 : *std::min_element(took.begin(), took.end()) * 1e3;
  // From the start to the background query: loading and the settings; the
  // rest is the query's answer, the program's set-up and the first frame.
  state.counters["query_ms"] = median(toQuery);
  // The program's main thread until the frame arrived: time on a CPU, and
  // time it was ready to run but waited for one (a loaded machine).
  state.counters["cpu_ms"] = median(onCpu);
  state.counters["runqueue_ms"] = median(queued);
}
BENCHMARK(BM_AppFirstFrame)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// Resident memory of the program on the chat screen after the start-up
// fetch, once it has drawn nothing for a second.
void BM_AppIdleMemory(benchmark::State& state) {
  (void)live();
  for (auto _ : state) {
    Running app;
    if (!app.readUntil(
            [](const std::string& s) { return s.find("step by step walkthrough") != s.npos; },
            30s)) {
      state.SkipWithError("the chat screen never showed");
      return;
    }
    app.waitQuiet(1s, 10s);
    const auto [rss, peak] = app.memory();
    state.counters["rss_mb"] = rss / 1e6;
    state.counters["peak_mb"] = peak / 1e6;
  }
}
BENCHMARK(BM_AppIdleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
