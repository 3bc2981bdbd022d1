// An idle app costs nothing: once the chat has been drawn and has settled,
// the real tavrin binary on a pseudo-terminal writes no byte at all for five
// seconds (no frame clock, no blinking cursor of its own, no timers).
#include <filesystem>

#include "../cli/harness.h"
#include "../server/harness.h"

namespace {

using namespace std::chrono_literals;

TEST(AppOnAPty, AnIdleChatWritesNothing) {
  tavrin::server::testing::LiveServer live;
  const std::string token = live.user("sam@example.com", 100).token();
  char tmpl[] = "/tmp/tavrin-idle-XXXXXX";
  const std::filesystem::path root = mkdtemp(tmpl);
  std::filesystem::create_directories(root / "xdg" / "tavrin");
  tavrin::testing::writeFile(
      root / "xdg" / "tavrin" / "config.json",
      "{\"token\": \"" + token + "\", \"email\": \"sam@example.com\", \"seenGuide\": true}");
  std::filesystem::permissions(
      root / "xdg" / "tavrin" / "config.json",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  tavrin::testing::PtyRun run({},
                              {{"PATH", "/usr/bin:/bin"},
                               {"HOME", root.string()},
                               {"XDG_CONFIG_HOME", (root / "xdg").string()},
                               {"TAVRIN_API", live.base()},
                               {"TERM", "xterm-256color"},
                               {"TERM_PROGRAM", "tmux"}},
                              {.leader = true});
  ASSERT_TRUE(run.waitFor("Ask a question to get a step by step walkthrough.", 30s))
      << run.screen();
  // Settled: a full second without output (the splash's last frames, the
  // welcome), within half a minute.
  size_t seen = run.screen().size();
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < giveUp) {
    run.waitFor("\x01 never drawn", 1s);
    if (run.screen().size() == seen) break;
    seen = run.screen().size();
  }
  run.waitFor("\x01 never drawn", 5s);
  EXPECT_EQ(run.screen().size() - seen, 0u) << "written while idle: " << run.screen().substr(seen);

  // Still alive and answering: ctrl+c twice quits.
  run.send("\x03");
  ASSERT_TRUE(run.waitFor("Press ctrl+c again to quit", 30s));
  run.send("\x03");
  EXPECT_EQ(run.wait(), 0);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
