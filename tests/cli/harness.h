// Runs the real tavrin binary (through pipes or on a pseudo-terminal)
// against a study service on loopback, with settings in a fresh folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

inline std::string tavrinBinary() {
  return std::string(TAVRIN_BINARY_DIR) + "/tavrin";
}

struct Output {
  std::string out, err;
  int code = -1;
};

using Env = std::map<std::string, std::string>;

// The child's environment: exactly `env`, plus a sanitizer build's settings
// (its leak suppressions among them) when the test runs with them.
inline std::vector<std::string> envList(const Env& env) {
  std::vector<std::string> list;
  for (const auto& [k, v] : env) list.push_back(k + "=" + v);
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && !env.contains(name)) list.push_back(std::string(name) + "=" + v);
  }
  return list;
}

inline std::vector<char*> cstrs(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Everything exec needs, made before fork (a forked child of a threaded
// process must not allocate).
struct Cmd {
  Cmd(const std::string& program, const std::vector<std::string>& args, const Env& env)
      : args_(args), envs_(envList(env)) {
    args_.insert(args_.begin(), program);
    argv = cstrs(args_);
    envp = cstrs(envs_);
  }
  [[noreturn]] void exec() {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::vector<std::string> args_, envs_;
  std::vector<char*> argv, envp;
};

inline int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Runs the program with the given standard input (a pipe); standard output
// and standard error are captured separately. Killed after a minute.
// fileSizeLimit, when not negative, caps the size of files the program may
// write (a write past it fails), which makes even root's saves fail.
inline Output run(const std::vector<std::string>& args, const std::string& input, const Env& env,
                  const std::string& program = tavrinBinary(), long fileSizeLimit = -1,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
  Cmd cmd(program, args, env);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (fileSizeLimit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim = {rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &lim);
    }
    cmd.exec();
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
  Output o;
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  auto until = std::chrono::steady_clock::now() + limit;
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "tavrin did not finish within " << limit.count() << " s";
      break;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    poll(fds, 3, 100);
    char buf[65536];
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0)
        outOpen = false;
      else
        o.out.append(buf, n);
    }
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(err[0], buf, sizeof buf);
      if (n <= 0)
        errOpen = false;
      else
        o.err.append(buf, n);
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += n;
      if (n < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  o.code = exitCode(status);
  return o;
}

// The program on a pseudo-terminal: standard input, output and error are
// the terminal, unless standard output is asked to be a pipe. By default
// the program does not lead the terminal's session (as when started from a
// shell); leader makes it the session leader (as in a fresh window).
class PtyRun {
 public:
  struct Options {
    bool pipeStdout = false;
    bool leader = false;
  };
  PtyRun(const std::vector<std::string>& args, const Env& env, Options opt) {
    Cmd cmd(tavrinBinary(), args, env);
    int pipeFds[2] = {-1, -1};
    if (opt.pipeStdout && pipe2(pipeFds, O_CLOEXEC) != 0) abort();
    struct winsize ws {};
    ws.ws_col = 80;
    ws.ws_row = 24;
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (opt.pipeStdout) dup2(pipeFds[1], 1);
      if (opt.leader) cmd.exec();
      pid_t child = fork();
      if (child == 0) cmd.exec();
      int status = 0;
      waitpid(child, &status, 0);
      _exit(exitCode(status));
    }
    if (opt.pipeStdout) {
      close(pipeFds[1]);
      pipeOut_ = pipeFds[0];
      fcntl(pipeOut_, F_SETFL, O_NONBLOCK);
    }
  }
  ~PtyRun() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (pipeOut_ >= 0) close(pipeOut_);
  }

  // Reads the terminal until the text has appeared (true) or time is up.
  bool waitFor(std::string_view text, std::chrono::milliseconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until || !pump(100)) return false;
    }
    return true;
  }
  void send(std::string_view text) {
    ssize_t n = write(master_, text.data(), text.size());
    (void)n;
  }
  // Waits for the end and returns the exit code.
  int wait() {
    auto until = std::chrono::steady_clock::now() + 60s;
    while (pump(100)) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "tavrin did not finish within a minute";
        kill(pid_, SIGKILL);
        break;
      }
    }
    drainPipe();
    int status = 0;
    waitpid(pid_, &status, 0);
    done_ = true;
    return exitCode(status);
  }
  const std::string& screen() const { return screen_; }
  const std::string& pipedOut() const { return piped_; }

 private:
  // false once the terminal has no writer left.
  bool pump(int ms) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {pipeOut_, POLLIN, 0}};
    poll(fds, 2, ms);
    char buf[4096];
    if (pipeOut_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(pipeOut_, buf, sizeof buf);
      if (n > 0) piped_.append(buf, n);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      screen_.append(buf, n);
    }
    return true;
  }
  void drainPipe() {
    if (pipeOut_ < 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeOut_, buf, sizeof buf)) > 0) piped_.append(buf, n);
  }
  pid_t pid_ = -1;
  int master_ = -1, pipeOut_ = -1;
  bool done_ = false;
  std::string screen_, piped_;
};

// Holds a handler's reply back until the test releases it. Shared with the
// handler through a pointer, since the handler may still be waiting when
// the test ends.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait(std::chrono::seconds most) {
    std::unique_lock lk(mu);
    cv.wait_for(lk, most, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// One request as the service saw it.
struct Seen {
  std::string method, target, body, cookie, contentType, accept, userAgent;
};

// A study service on loopback whose handlers each test sets.
class Service {
 public:
  Service() {
    // Recorded once the handler has run (the body has been read then) and
    // before the reply goes out, so a finished command has been seen whole.
    srv_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lk(mu_);
      seen_.push_back({req.method, req.target, req.body, req.get_header_value("Cookie"),
                       req.get_header_value("Content-Type"), req.get_header_value("Accept"),
                       req.get_header_value("User-Agent")});
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Service() {
    srv_.stop();
    thread_.join();
  }
  httplib::Server& srv() { return srv_; }
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }
  // Replies with a status and a JSON body to one method and path.
  void reply(const std::string& method, const std::string& path, int status, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto h = [status, body, headers](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      for (const auto& [k, v] : headers) res.set_header(k, v);
      res.set_content(body, "application/json");
    };
    if (method == "GET")
      srv_.Get(path, h);
    else
      srv_.Post(path, h);
  }

 private:
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

// A fresh home and settings folder per test, and the service.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrin-cli-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "home");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Env env() const {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", (root_ / "home").string()},
            {"XDG_CONFIG_HOME", (root_ / "xdg").string()},
            {"TAVRIN_API", service_.address()},
            {"TERM", "xterm"}};
  }
  fs::path configFile() const { return root_ / "xdg" / "tavrin" / "config.json"; }
  void writeConfig(std::string_view text) {
    fs::create_directories(configFile().parent_path());
    writeFile(configFile(), text);
  }
  void signIn(std::string_view token = "tok-SECRET-1234") {
    writeConfig("{\n  \"token\": \"" + std::string(token) + "\",\n  \"email\": \"a@b.c\"\n}");
  }
  Output tavrin(const std::vector<std::string>& args, const std::string& input = "") {
    return run(args, input, env());
  }
  Output tavrin(const std::vector<std::string>& args, const Env& e, const std::string& input = "") {
    return run(args, input, e);
  }

  fs::path root_;
  Service service_;
};

}  // namespace tavrin::testing
