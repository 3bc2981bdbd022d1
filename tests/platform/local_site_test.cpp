// Opening links in a local build, whose built-in website is
// http://127.0.0.1:8787: plain http is opened for this computer only.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/constants.h"
#include "platform/openurl.h"

namespace tavrin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The assertion on WebsiteAddress comes first because the rest depends on a build whose own
// website is plain http on loopback.
TEST(LocalSite, PlainHTTPOpensOnlyForThisComputer) {
  ASSERT_EQ(WebsiteAddress(), "http://127.0.0.1:8787");
  char tmpl[] = "/tmp/tavrin-local-site-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  // The script appends its first argument to a log named after itself, so the two accepted links
  // end up in one file, whichever opener runs first.
  std::ofstream(dir / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.log\"\n";
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);

  for (const char* url :
       {"http://example.com/", "http://127.0.0.1@example.com/", "file:///etc/passwd"}) {
    auto r = OpenURL(url);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error().message(), "refusing to open a non-https link");
  }
  ASSERT_TRUE(OpenURL("http://127.0.0.1:8787/login?cli_port=5&cli_state=x").has_value());
  ASSERT_TRUE(OpenURL("https://example.com/").has_value());
  std::string log;
  // The openers may still be running when OpenURL returns, so the log is polled until both links
  // show, for at most 200 × 25 ms = 5 s.
  for (int i = 0; i < 200; ++i) {
    std::stringstream ss;
    ss << std::ifstream(dir / "xdg-open.log").rdbuf();
    log = ss.str();
    if (log.find("example.com") != std::string::npos && log.find("cli_state") != std::string::npos)
      break;
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_NE(log.find("http://127.0.0.1:8787/login?cli_port=5&cli_state=x\n"), std::string::npos)
      << log;
  // The accepted https link can't match this search, since its "s" comes before the colon.
  EXPECT_EQ(log.find("http://example.com"), std::string::npos) << log;
  setenv("PATH", oldPath.c_str(), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavrin::platform
