// Running the tavrin-server executable from tests: the service as its own
// process (for killing it), and its operator commands.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace tavrin::server::testing {

inline std::string serverBinary() {
  return std::string(TAVRIN_BINARY_DIR) + "/tavrin-server";
}

// Runs the program with args, feeding input on standard input; returns the
// exit status and fills out (and err) with standard output (and error). A
// program still running after `limit` is killed, and -1 returned.
inline int runServerCommand(const std::vector<std::string>& args, const std::string& input,
                            std::string* out = nullptr, std::string* err = nullptr,
                            std::chrono::seconds limit = std::chrono::seconds(60)) {
  int in[2], o[2], e[2];
  if (pipe(in) != 0 || pipe(o) != 0 || pipe(e) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, o[1], 1);
  posix_spawn_file_actions_adddup2(&fa, e[1], 2);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, o[0]);
  posix_spawn_file_actions_addclose(&fa, e[0]);
  std::vector<std::string> all{serverBinary()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(o[1]);
  close(e[1]);
  if (rc != 0) return -1;
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  std::string text[2];
  int fds[2] = {o[0], e[0]};
  auto until = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  while (fds[0] >= 0 || fds[1] >= 0) {
    if (!killed && std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      killed = true;
    }
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    poll(p, 2, 100);
    for (int k = 0; k < 2; ++k) {
      if (fds[k] < 0 || !(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[k], buf, sizeof buf);
      if (n > 0) {
        text[k].append(buf, static_cast<size_t>(n));
      } else {
        close(fds[k]);
        fds[k] = -1;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = text[0];
  if (err) *err = text[1];
  return WIFEXITED(status) && !killed ? WEXITSTATUS(status) : -1;
}

// The service running as a child process.
class ServerProcess {
 public:
  ServerProcess(const std::string& dataDir, int streamDelayMs,
                const std::string& listen = "127.0.0.1:0") {
    int o[2];
    if (pipe(o) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    posix_spawn_file_actions_addclose(&fa, o[0]);
    std::vector<std::string> all{
        serverBinary(), "serve", "--listen",       listen,
        "--data",       dataDir, "--stream-delay", std::to_string(streamDelayMs)};
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(o[1]);
    if (rc != 0) {
      pid_ = 0;
      close(o[0]);
      return;
    }
    // The first line says where it listens.
    std::string line;
    char c;
    while (read(o[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    out_ = o[0];
    firstLine_ = line;
    auto at = line.find("http://");
    if (at != std::string::npos) base_ = line.substr(at);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // Ends it at once, as a crash or power cut would.
  void killHard() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // Asks it to stop; returns its exit status.
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& base() const { return base_; }
  const std::string& firstLine() const { return firstLine_; }
  // The most memory it has held at once (VmHWM), in MiB; -1 when unknown.
  int peakMemoryMiB() const {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib < 0 ? -1 : static_cast<int>(kib / 1024);
  }
  int port() const { return std::stoi(base_.substr(base_.rfind(':') + 1)); }

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string base_, firstLine_;
};

}  // namespace tavrin::server::testing
