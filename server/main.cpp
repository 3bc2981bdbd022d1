// tavrin-server: the reference Tavrin service, and its operator commands.
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "http/http.h"
#include "service/service.h"
#include "store/releases.h"

namespace {

using namespace tavrin;
using namespace tavrin::server;

// Goes to standard output when help was asked for, and to standard error after a mistake.
constexpr const char* kUsage =
    "usage:\n"
    "  tavrin-server [serve] [--listen HOST:PORT] [--data DIR] [--stream-delay MS]\n"
    "      [--public URL]\n"
    "      (--public: the address people reach the service at, when it is not the listening\n"
    "       one, such as https://... behind a TLS proxy)\n"
    "  tavrin-server user add EMAIL [--tokens N] [--unverified] [--terms-pending] [--data DIR]\n"
    "      (the password is read from the first line of standard input)\n"
    "  tavrin-server user list [--data DIR]\n"
    "  tavrin-server mail [EMAIL] [--data DIR]\n"
    "      (the mail the service has for people, such as sign-up links, for the operator to\n"
    "       deliver)\n"
    "  tavrin-server terms set VERSION [--summary TEXT] [--data DIR]\n"
    "  tavrin-server release keygen [--data DIR]\n"
    "      (writes the release signing key and prints its public half, to build tavrin with\n"
    "       -DTAVRIN_RELEASE_PUBLIC_KEY=...)\n"
    "  tavrin-server release publish VERSION [--file [PLATFORM=]PATH]... [--notes TEXT]\n"
    "      [--download PLATFORM=URL]... [--data DIR]\n"
    "      (--file stores, signs and serves PATH as the download for PLATFORM, linux or\n"
    "       windows; linux when none is named)\n";

// Text from the database or the command line made safe for the operator's
// terminal: control characters (C0, DEL, C1) show as "?".
std::string printable(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // In UTF-8 the C1 controls are the pairs C2 80 to C2 9F, so both bytes are taken together and
    // give one "?". Other multi-byte text passes unchanged: "é" is C3 A9, and neither byte is
    // caught by the tests here.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      out += '?';
      ++i;
    } else {
      out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    }
  }
  return out;
}

// Returns the exit status 2 for a wrong command line, so callers can return its result directly;
// failures while doing the work give 1.
int usage(const std::string& why) {
  std::fprintf(stderr, "tavrin-server: %s\n%s", why.c_str(), kUsage);
  return 2;
}

std::string defaultDataDir() {
  // A variable that is set but empty counts as unset. With neither variable, the folder is
  // relative to where the program was started.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    return std::string(x) + "/tavrin-server";
  if (const char* h = std::getenv("HOME"); h && *h)
    return std::string(h) + "/.local/share/tavrin-server";
  return "tavrin-server-data";
}

// The command line once read. An empty data means it was not given, and parse fills it in before
// returning; tokens stays unset unless named, which differs from 0.
struct Args {
  std::vector<std::string> words;  // positional
  std::string data, listen = "127.0.0.1:8787", summary, notes, publicURL;
  std::optional<double> tokens;
  bool unverified = false, termsPending = false;
  int streamDelay = 25;
  std::map<std::string, std::string> downloads;
  std::map<std::string, std::string> files;  // platform -> file to sign and serve
};

// Options may stand anywhere and are not tied to a command here; words that are not options are
// collected in order for main and admin to judge. A repeated option replaces its earlier value,
// except that --file and --download do so per platform.
Result<Args> parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    // Moves i past the value, so the loop does not read it again as an option or a word.
    auto value = [&](const std::string& name) -> Result<std::string> {
      if (i + 1 >= argc) return fail(name + " needs a value");
      return std::string(argv[++i]);
    };
    if (s == "--data" || s == "--listen" || s == "--summary" || s == "--notes" || s == "--tokens" ||
        s == "--download" || s == "--stream-delay" || s == "--file" || s == "--public") {
      auto v = value(s);
      if (!v) return std::unexpected(v.error());
      if (s == "--data")
        a.data = *v;
      else if (s == "--listen")
        a.listen = *v;
      else if (s == "--summary")
        a.summary = *v;
      else if (s == "--public") {
        if (!v->starts_with("http://") && !v->starts_with("https://"))
          return fail("--public needs an http:// or https:// address");
        a.publicURL = *v;
        while (a.publicURL.ends_with("/")) a.publicURL.pop_back();
      } else if (s == "--notes")
        a.notes = *v;
      else if (s == "--file") {
        // Only the two known names count as a platform prefix: "windows=a.exe" is a.exe for
        // windows, while "a=b.zip" is kept whole as a path for linux.
        std::string platform = "linux", path = *v;
        for (std::string_view named : {"linux", "windows"})
          if (v->starts_with(std::string(named) + "=")) {
            platform = named;
            path = v->substr(named.size() + 1);
          }
        if (path.empty()) return fail("--file needs a path");
        a.files[platform] = path;
      } else if (s == "--tokens") {
        char* end = nullptr;
        double t = std::strtod(v->c_str(), &end);
        // strtod also accepts "inf" and "nan", and nan would slip through both range tests, hence
        // isfinite. An empty value needs its own test because there *end is already the closing
        // zero.
        if (v->empty() || *end != '\0' || !std::isfinite(t) || t < 0 || t > 1e9)
          return fail("--tokens needs a number from 0 to 1000000000");
        a.tokens = t;
      } else if (s == "--stream-delay") {
        char* end = nullptr;
        long ms = std::strtol(v->c_str(), &end, 10);
        // A number too large for long comes back from strtol as the largest long, which the range
        // test then refuses.
        if (v->empty() || *end != '\0' || ms < 0 || ms > 10000)
          return fail("--stream-delay needs 0 to 10000 (ms)");
        a.streamDelay = static_cast<int>(ms);
      } else {
        auto eq = v->find('=');
        if (eq == std::string::npos || eq == 0) return fail("--download needs PLATFORM=URL");
        a.downloads[v->substr(0, eq)] = v->substr(eq + 1);
      }
    } else if (s == "--unverified") {
      a.unverified = true;
    } else if (s == "--terms-pending") {
      a.termsPending = true;
    } else if (s == "-h" || s == "--help") {
      // Not a real failure: main looks for exactly this message and prints the usage with status
      // 0.
      return fail("help");
    } else if (s.rfind("--", 0) == 0) {
      return fail("unknown option " + s);
    } else {
      a.words.push_back(s);
    }
  }
  if (a.data.empty()) a.data = defaultDataDir();
  return a;
}

Result<std::unique_ptr<Service>> openService(const Args& a, const std::string& publicBase) {
  std::error_code ec;
  // A folder that already exists is not an error, so this works on the first and on later runs.
  std::filesystem::create_directories(a.data, ec);
  if (ec) return fail("can't create the data folder " + a.data + ": " + ec.message());
  ::chmod(a.data.c_str(), 0700);
  Options opts;
  opts.publicBase = publicBase;
  return Service::open(a.data + "/tavrin.db", opts, NewMathsTutor());
}

// Runs the service until SIGINT or SIGTERM. The order matters: check the address, block signals,
// open the service, bind, and only then fill in the public address, since port 0 is not known
// before binding.
int serve(const Args& a) {
  // The last colon separates the port, so "[::1]:8787" gives "[::1]", and the brackets are then
  // taken off for binding.
  auto colon = a.listen.rfind(':');
  if (colon == std::string::npos) return usage("--listen needs HOST:PORT");
  std::string host = a.listen.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // The whole port, digits only: "8787x" is not 8787.
  std::string portText = a.listen.substr(colon + 1);
  // Tested from left to right: at most five characters, all digits, and only then stoi, which
  // therefore can neither throw nor overflow.
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos || std::stoi(portText) > 65535)
    return usage("--listen needs a port from 0 to 65535, not \"" + printable(portText) + "\"");
  int port = std::stoi(portText);
  if (host.empty()) return usage("--listen needs HOST:PORT");

  // Signals are taken by one thread with sigwait, so block them everywhere
  // before any server thread starts.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // New threads inherit this mask. A thread started earlier could still take the signal and end
  // the process without a proper stop.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // The public address is left empty for now and set after bind.
  auto svc = openService(a, "");
  if (!svc) {
    std::fprintf(stderr, "tavrin-server: %s\n", svc.error().message().c_str());
    return 1;
  }
  HttpOptions hopts;
  hopts.streamDelay = std::chrono::milliseconds(a.streamDelay);
  HttpServer http(**svc, hopts);
  auto bound = http.bind(host, port);
  if (!bound) {
    std::fprintf(stderr, "tavrin-server: %s\n", bound.error().message().c_str());
    return 1;
  }
  // An IPv6 host gets its brackets back, as a URL needs them.
  std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string base = "http://" + shownHost + ":" + std::to_string(*bound);
  (*svc)->options().publicBase = a.publicURL.empty() ? base : a.publicURL;

  // Uses set and http by reference; the join below keeps both alive for as long as this thread
  // runs.
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    http.stop();
  });
  // The socket is listening from bind on, so connections made after this
  // line are accepted.
  std::printf("Tavrin service on %s\n", base.c_str());
  // run() blocks, so without a flush a reader on a pipe would not see the address until the
  // service ends.
  std::fflush(stdout);
  http.run();
  // run returned: stopped by a signal, or failed. Wake the waiter if needed.
  pthread_kill(waiter.native_handle(), SIGTERM);
  // Destroying a thread that was never joined would end the program abruptly. SIGTERM is blocked
  // in the waiter too, so sigwait takes it and it does not kill the process.
  waiter.join();
  std::fprintf(stderr, "tavrin-server: stopped\n");
  return 0;
}

// Runs one operator command and returns the exit status. main sends an empty command line to
// serve, so w[0] exists here; each longer form checks the size before it reads w[1].
int admin(const Args& a) {
  const auto& w = a.words;
  // Known before anything is opened: a mistyped command creates no database.
  bool known = (w[0] == "user" && w.size() == 3 && w[1] == "add") ||
               (w[0] == "user" && w.size() == 2 && w[1] == "list") ||
               (w[0] == "mail" && w.size() <= 2) ||
               (w[0] == "terms" && w.size() == 3 && w[1] == "set") ||
               (w[0] == "release" && w.size() == 3 && w[1] == "publish") ||
               (w[0] == "release" && w.size() == 2 && w[1] == "keygen");
  if (!known) return usage("unknown command");
  // Handled before openService, so making a key needs no database.
  if (w[0] == "release" && w[1] == "keygen") {
    std::error_code ec;
    std::filesystem::create_directories(a.data, ec);
    ::chmod(a.data.c_str(), 0700);
    auto pub = GenerateReleaseKey(a.data);
    if (!pub) {
      std::fprintf(stderr, "tavrin-server: %s\n", pub.error().message().c_str());
      return 1;
    }
    // The file names go to standard error, leaving only the public key on standard output for a
    // script to capture.
    std::fprintf(stderr, "wrote %s (keep it secret) and %s\n", ReleaseKeyPath(a.data).c_str(),
                 ReleasePublicKeyPath(a.data).c_str());
    std::printf("%s\n", pub->c_str());
    return 0;
  }
  auto svc = openService(a, "");
  if (!svc) {
    std::fprintf(stderr, "tavrin-server: %s\n", svc.error().message().c_str());
    return 1;
  }
  Service& s = **svc;
  // Turns a result into the exit status, printing either the error or the ok text. Errors of other
  // result types are rewrapped as Result<void> to pass through here.
  auto report = [](const Result<void>& r, const std::string& ok) {
    if (!r) {
      std::fprintf(stderr, "tavrin-server: %s\n", r.error().message().c_str());
      return 1;
    }
    std::printf("%s\n", ok.c_str());
    return 0;
  };
  if (w[0] == "user" && w.size() == 3 && w[1] == "add") {
    std::string password;
    if (!std::getline(std::cin, password))
      return usage("give the password on the first line of standard input");
    // Input with Windows line ends leaves a "\r" that would otherwise become part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // The options are negative and the parameters positive: without them the user is added as
    // verified and with the terms accepted.
    auto id = s.addUser(w[2], password, a.tokens, !a.unverified, !a.termsPending);
    if (!id) return report(std::unexpected(id.error()), "");
    return report({}, "added " + w[2]);
  }
  if (w[0] == "user" && w.size() == 2 && w[1] == "list") {
    auto users = s.listUsers();
    if (!users) return report(std::unexpected(users.error()), "");
    // Columns are separated by tabs. printable turns a tab inside a stored value into "?", so it
    // can't shift them.
    for (const auto& u : *users)
      std::printf("%s\t%g tokens\t%s\tterms %s\t%s\n", printable(u.email).c_str(), u.credits,
                  u.verified ? "verified" : "unverified",
                  u.termsAccepted.empty() ? "-" : printable(u.termsAccepted).c_str(),
                  printable(u.createdAt).c_str());
    return 0;
  }
  if (w[0] == "mail") {
    auto mail = s.mail(w.size() == 2 ? w[1] : "");
    if (!mail) return report(std::unexpected(mail.error()), "");
    for (const auto& m : *mail)
      std::printf("To: %s\nDate: %s\nSubject: %s\n\n%s\n\n", printable(m.recipient).c_str(),
                  printable(m.createdAt).c_str(), printable(m.subject).c_str(), m.body.c_str());
    return 0;
  }
  if (w[0] == "terms" && w.size() == 3 && w[1] == "set")
    return report(s.setTerms(w[2], a.summary), "current terms are now " + w[2]);
  if (w[0] == "release" && w.size() == 3 && w[1] == "publish") {
    // A stored file replaces a --download given for the same platform. If one file fails, nothing
    // is published.
    auto downloads = a.downloads;
    // Signed and stored before the release is announced.
    for (const auto& [platform, file] : a.files) {
      auto path = StoreReleaseFile(a.data, w[2], platform, file);
      if (!path) return report(std::unexpected(path.error()), "");
      downloads[platform] = *path;
    }
    return report(s.publishRelease(w[2], a.notes, downloads), "published release " + w[2]);
  }
  return usage("unknown command");
}

}  // namespace

int main(int argc, char** argv) {
  auto a = parse(argc, argv);
  if (!a) {
    if (a.error().message() == "help") {
      std::printf("%s", kUsage);
      return 0;
    }
    return usage(a.error().message());
  }
  // "serve" followed by more words goes to admin, which refuses it as unknown.
  if (a->words.empty() || (a->words.size() == 1 && a->words[0] == "serve")) return serve(*a);
  return admin(*a);
}
