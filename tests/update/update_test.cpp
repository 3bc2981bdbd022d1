// Self-update's file work against a loopback server: releases are small
// shell programs that report a version, signed (or not) with a key made
// here, downloaded beside a stand-in program in a scratch folder.
#include "update/update.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "wire/release_statement.h"

namespace fs = std::filesystem;
using namespace tavrin;
using namespace std::chrono_literals;

namespace {

struct Key {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Key() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  std::string hex() const {
    char out[2 * sizeof pk + 1];
    sodium_bin2hex(out, sizeof out, pk, sizeof pk);
    return out;
  }
  std::string sign(const std::string& data) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), sk);
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
  }
  // The signed statement that body is the given release, as the service
  // publishes it.
  std::string statement(const std::string& body, const std::string& version = "2.2",
                        std::string_view platform = update::kReleaseKey) const {
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(sum, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    char digest[2 * sizeof sum + 1];
    sodium_bin2hex(digest, sizeof digest, sum, sizeof sum);
    const wire::ReleaseStatement s{version, std::string(platform),
                                   static_cast<int64_t>(body.size()), digest};
    const std::string sig = sign(wire::StatementText(s));
    char sigHex[2 * crypto_sign_BYTES + 1];
    sodium_bin2hex(sigHex, sizeof sigHex, reinterpret_cast<const unsigned char*>(sig.data()),
                   sig.size());
    return wire::SignedStatement(s, sigHex);
  }
};

std::string program(const std::string& body) {
  return "#!/bin/sh\n" + body + "\n";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Files by path; a chunked one is sent without a size.
class Files {
 public:
  Files() {
    srv_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      if (slow_.count(req.path)) {
        // A piece every 20 ms: minutes for a large file.
        auto body = std::make_shared<std::string>(it->second);
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset > 0) std::this_thread::sleep_for(20ms);
                                   return sink.write(body->data() + offset,
                                                     std::min<size_t>(1000, body->size() - offset));
                                 });
        return;
      }
      if (!chunked_.count(req.path)) {
        res.set_content(it->second, "application/octet-stream");
        return;
      }
      auto body = std::make_shared<std::string>(it->second);
      res.set_chunked_content_provider("application/octet-stream",
                                       [body](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= body->size()) {
                                           sink.done();
                                           return true;
                                         }
                                         size_t n = std::min<size_t>(1000, body->size() - offset);
                                         return sink.write(body->data() + offset, n);
                                       });
    });
    srv_.set_keep_alive_max_count(1);  // no idle connection holds up the stop
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Files() {
    srv_.stop();
    thread_.join();
  }
  void clear() {
    files_.clear();
    chunked_.clear();
    slow_.clear();
  }
  void put(const std::string& path, std::string body, bool chunked = false) {
    files_[path] = std::move(body);
    if (chunked) chunked_.insert(path);
  }
  // Sent with its size, slowly.
  void putSlow(const std::string& path, std::string body) {
    files_[path] = std::move(body);
    slow_.insert(path);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server srv_;
  std::map<std::string, std::string> files_;
  std::set<std::string> chunked_, slow_;
  int port_ = 0;
  std::thread thread_;
};

class Update : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrin-update-test-XXXXXX";
    dir = ::mkdtemp(tmpl);
    target.program = (dir / "tavrin").string();
    target.publicKey = key.hex();
    std::ofstream(target.program) << program("echo 'tavrin v2.1'");
    fs::permissions(target.program, fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(dir); }

  // A release published at /r as the service publishes it: its statement
  // at /r.statement, and the signature of its bytes alone (for older
  // clients) at /r.sig.
  void publish(const std::string& body, bool chunked = false, const std::string& version = "2.2",
               std::string_view platform = update::kReleaseKey) {
    files.put("/r", body, chunked);
    files.put("/r.statement", key.statement(body, version, platform));
    files.put("/r.sig", key.sign(body));
  }
  Result<std::string> download(std::string_view version = "2.2", const update::Progress& p = {}) {
    return update::Download(Deadline::in(20s), files.url("/r"), version, p, target);
  }
  // Nothing but the program is in the folder, and it is the one we started with.
  void expectUntouched() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"tavrin"});
    EXPECT_EQ(slurp(target.program), program("echo 'tavrin v2.1'"));
  }

  fs::path dir;
  Key key;
  update::Target target;
  Files files;
};

TEST_F(Update, SignedReleaseIsDownloadedTriedOutAndSwappedIn) {
  const std::string release = program("echo 'tavrin v2.2'");
  publish(release);
  std::vector<std::pair<int64_t, int64_t>> calls;
  auto path = download("2.2", [&](int64_t got, int64_t total) { calls.emplace_back(got, total); });
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(fs::path(*path).parent_path(), dir);
  EXPECT_TRUE(fs::path(*path).filename().string().starts_with(".tavrin-update-")) << *path;
  EXPECT_EQ(fs::status(*path).permissions() & fs::perms::all, fs::perms(0755));
  ASSERT_FALSE(calls.empty());
  const auto size = static_cast<int64_t>(release.size());
  EXPECT_EQ(calls.back(), std::make_pair(size, size));

  // A leftover from an earlier update does not stand in the way.
  std::ofstream(target.program + ".old") << "stale";
  ASSERT_TRUE(update::Install(*path, target.program));
  EXPECT_EQ(slurp(target.program), release);
  EXPECT_EQ(slurp(target.program + ".old"), program("echo 'tavrin v2.1'"));
  EXPECT_FALSE(fs::exists(*path));

  update::Cleanup(target.program);
  EXPECT_FALSE(fs::exists(target.program + ".old"));
  update::Cleanup(target.program);  // nothing to do: no error, nothing changes
  EXPECT_TRUE(fs::exists(target.program));
}

TEST_F(Update, WithoutAnAnnouncedSizeTheTotalIsMinusOne) {
  std::string release = program("echo 'tavrin v2.2'") + "#" + std::string(5000, 'x') + "\n";
  publish(release, /*chunked=*/true);
  std::vector<int64_t> totals;
  int64_t got = 0;
  auto path = download("2.2", [&](int64_t g, int64_t t) {
    totals.push_back(t);
    got = g;
  });
  ASSERT_TRUE(path) << path.error().message();
  ASSERT_FALSE(totals.empty());
  for (int64_t t : totals) EXPECT_EQ(t, -1);
  EXPECT_EQ(got, static_cast<int64_t>(release.size()));
}

// Each way a download can go wrong ends in its message, with the program
// untouched and no download left in the folder.
TEST_F(Update, FailuresLeaveNothingBehind) {
  const std::string marker = (dir.parent_path() / (dir.filename().string() + "-ran")).string();
  struct Case {
    std::string name;
    std::function<void(Update&)> setup;
    std::string message;  // exact, or a prefix when it ends in "*"
  };
  const std::string unsignedMsg = "the download isn't signed by Tavrin, so nothing was changed";
  // A program that leaves a mark when run: an unsigned one must never be.
  const std::string marks = program("touch '" + marker + "'; echo 'tavrin v2.2'");
  std::vector<Case> cases = {
      {"not found", [](Update&) {}, "the download failed: HTTP 404"},
      {"no statement", [&](Update& t) { t.files.put("/r", marks); }, unsignedMsg},
      {"a signature of the bytes alone",
       [&](Update& t) {
         t.files.put("/r", marks);
         t.files.put("/r.sig", t.key.sign(marks));
       },
       unsignedMsg},
      {"tampered",
       [&](Update& t) {
         t.files.put("/r", marks);
         t.files.put("/r.statement", t.key.statement(program("echo 'tavrin v2.2'")));
       },
       unsignedMsg},
      {"signed by another key",
       [&](Update& t) {
         Key other;
         t.files.put("/r", marks);
         t.files.put("/r.statement", other.statement(marks));
       },
       unsignedMsg},
      {"statement altered after signing",
       [&](Update& t) {
         std::string st = t.key.statement(marks, "2.3");
         st.replace(st.find("version 2.3"), 11, "version 2.2");
         t.files.put("/r", marks);
         t.files.put("/r.statement", st);
       },
       unsignedMsg},
      {"statement cut short",
       [&](Update& t) {
         std::string st = t.key.statement(marks);
         t.files.put("/r", marks);
         t.files.put("/r.statement", st.substr(0, st.size() - 3) + "\n");
       },
       unsignedMsg},
      {"a build that trusts no key",
       [&](Update& t) {
         t.publish(marks);
         t.target.publicKey.clear();
       },
       unsignedMsg},
      // The service's own file and statement, passed off as another release:
      // refused before it is ever run.
      {"signed as the Windows download of another version",
       [&](Update& t) { t.publish(marks, false, "2.1", "windows"); },
       "the download is signed as version 2.1 for windows, not version 2.2 for linux, so nothing "
       "was changed"},
      {"signed as another version", [&](Update& t) { t.publish(marks, false, "2.3"); },
       "the download is signed as version 2.3 for " + std::string(update::kReleaseKey) +
           ", not version 2.2 for " + std::string(update::kReleaseKey) +
           ", so nothing was changed"},
      {"another version", [](Update& t) { t.publish(program("echo 'tavrin v2.3'")); },
       "the download is \"tavrin v2.3\", not version 2.2, so nothing was changed"},
      {"another letter case", [](Update& t) { t.publish(program("echo 'Tavrin v2.2'")); },
       "the download is \"Tavrin v2.2\", not version 2.2, so nothing was changed"},
      {"fails when run", [](Update& t) { t.publish(program("echo 'tavrin v2.2'; exit 3")); },
       "the downloaded update doesn't run, so nothing was changed"},
      {"not a program", [](Update& t) { t.publish("just text\n"); },
       "the downloaded update doesn't run, so nothing was changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.clear();
    target.publicKey = key.hex();
    c.setup(*this);
    auto path = download();
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), c.message);
    expectUntouched();
    EXPECT_FALSE(fs::exists(marker));
  }
}

// A download is bounded by its announced size and by a ceiling, and
// nothing of it is left when it is cut off.
TEST_F(Update, ADownloadPastItsBoundIsCutOff) {
  const std::string release = program("echo 'tavrin v2.2'");
  struct Case {
    const char* name;
    bool chunked;  // no announced size
    int64_t most;
    const char* message;
  } cases[] = {
      {"announced over the ceiling", false, 10,
       "the download is larger than an update can be, so nothing was changed"},
      {"unannounced, over the ceiling", true, 10,
       "the download is larger than an update can be, so nothing was changed"},
      {"at the ceiling", false, static_cast<int64_t>(release.size()), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.clear();
    publish(release, c.chunked);
    target.mostBytes = c.most;
    auto path = download();
    if (!c.message) {
      ASSERT_TRUE(path) << path.error().message();
      fs::remove(*path);
      continue;
    }
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), c.message);
    expectUntouched();
  }
}

// However a program ends during a download (the terminal closed, ctrl+c,
// killed outright), nothing of the download is left in the folder.
TEST_F(Update, AProgramEndedMidDownloadLeavesNothing) {
  files.putSlow("/r", program("echo 'tavrin v2.2'") + "#" + std::string(4 << 20, 'x') + "\n");
  // Whether the process has a file in the folder open: the download under way.
  auto downloading = [&](pid_t pid) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      std::error_code e;
      if (fs::read_symlink(fd.path(), e).string().starts_with(dir.string() + "/")) return true;
    }
    return false;
  };
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto path = update::Download(Deadline::in(60s), files.url("/r"), "2.2", {}, target);
      ::_exit(path ? 0 : 1);
    }
    bool started = false;
    for (int i = 0; i < 500 && !(started = downloading(child)); ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(started);
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    expectUntouched();
  }
}

// The next start removes downloads a run left behind when it ended during
// one, but not one that may still be under way.
TEST_F(Update, CleanupRemovesStaleDownloads) {
  const fs::path stale = dir / ".tavrin-update-AbC123", fresh = dir / ".tavrin-update-XyZ789";
  std::ofstream(stale) << "partial";
  std::ofstream(fresh) << "partial";
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
  update::Cleanup(target.program);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  fs::remove(fresh);
  expectUntouched();
}

// A try-out that hangs is ended with everything it started: nothing it
// left behind runs on.
TEST_F(Update, AHangingTryOutIsEndedWithItsChildren) {
  const fs::path pidFile = dir.parent_path() / (dir.filename().string() + "-child");
  publish(program("sleep 300 & echo $! > '" + pidFile.string() + "'; sleep 300"));
  auto path = update::Download(Deadline::in(2s), files.url("/r"), "2.2", {}, target);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "the downloaded update doesn't run, so nothing was changed");
  expectUntouched();
  const pid_t child = std::stoi(slurp(pidFile));
  fs::remove(pidFile);
  // Killed, it is gone or a zombie waiting to be reaped by whoever took it in.
  auto running = [child] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
  };
  for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(running()) << "the try-out's child " << child << " still runs";
  if (running()) ::kill(child, SIGKILL);
}

TEST_F(Update, NoServerOrNoFolder) {
  // A port nothing listens on: the transport's own error, after the address.
  int port = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::close(fd);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/r";
  auto path = update::Download(Deadline::in(20s), url, "2.2", {}, target);
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().message().starts_with("the download failed: GET " + url + ": "))
      << path.error().message();
  expectUntouched();

  update::Target nowhere = target;
  nowhere.program = (dir / "missing" / "tavrin").string();
  path = update::Download(Deadline::in(20s), files.url("/r"), "2.2", {}, nowhere);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message(), "can't write to " + (dir / "missing").string() +
                                        ". Run the install command again to update");
}

TEST(UpdateVersions, NewerComparesDottedNumbers) {
  struct Case {
    const char* candidate;
    const char* running;
    bool newer;
  };
  for (const Case& c : std::initializer_list<Case>{{"2.2", "2.1", true},
                                                   {"2.10", "2.9", true},
                                                   {"2.1.1", "2.1", true},
                                                   {"3", "2.1", true},
                                                   {"2.1", "2.1", false},
                                                   {"2.1.0", "2.1", false},
                                                   {"2.0", "2.1", false},
                                                   {"2.09", "2.10", false},
                                                   {"2.2-beta", "2.1", false},
                                                   {"v2.2", "2.1", false},
                                                   {"2..2", "2.1", false},
                                                   {"", "2.1", false}}) {
    EXPECT_EQ(update::Newer(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
  }
}

}  // namespace
