#include "platform/openurl.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "core/ascii.h"
#include "core/constants.h"
#include "platform/process.h"

namespace tavrin::platform {

namespace {

#if defined(_WIN32)
#elif defined(__APPLE__)
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

bool loopbackHost(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.a.b.c, each part 0-255 written in decimal.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  while (!host.empty()) {
    size_t dot = host.find('.');
    std::string_view p = host.substr(0, dot);
    if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    if (std::stoi(std::string(p)) > 255) return false;
    ++parts;
    host = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
    if (dot != std::string_view::npos && host.empty()) return false;
  }
  return parts == 4;
}

}  // namespace

bool IsLoopbackHTTP(std::string_view url) {
  if (!HasPrefixFold(url, "http://")) return false;
  std::string_view rest = url.substr(7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (!host.starts_with("[")) {
    host = authority.substr(0, authority.rfind(':'));
    if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      std::string_view port = authority.substr(colon + 1);
      if (port.empty() || port.size() > 5 ||
          port.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    }
  } else {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || after.size() == 1 ||
                           after.find_first_not_of("0123456789", 1) != std::string_view::npos))
      return false;
  }
  return loopbackHost(Lower(host));
}

#ifndef _WIN32
Result<void> OpenURL(std::string_view url) {
  // Plain http only where the program's own website is plain http on this
  // computer: such a build talks to a service on this computer anyway.
  static const bool localSite = IsLoopbackHTTP(WebsiteAddress());
  if (!url.starts_with("https://") && !(localSite && IsLoopbackHTTP(url)))
    return fail("refusing to open a non-https link");

  const std::string program(kOpener);
  // The opener gets no terminal input and its chatter goes nowhere; a
  // session of its own: closing the terminal does not take the opener (and
  // the browser it starts) down with it.
  auto started = Spawn({program, std::string(url)}, {.searchPath = true, .newSession = true});
  if (!started) {
    const int rc = started.error().find<SpawnFailure>()->code;
    return fail("can't start " + program + ": " +
                (rc == ENOENT ? std::string("not found in $PATH") : std::strerror(rc)));
  }
  const pid_t pid = *started;
  // Do not wait for the browser: reap the opener whenever it ends.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

#endif  // !_WIN32

}  // namespace tavrin::platform
