#include "platform/install.h"

#include <sys/stat.h>

#include "cli/harness.h"

namespace tavrin::testing {
namespace {

class Install : public CliTest {
 protected:
  fs::path home() const { return root_ / "home"; }
  fs::path installed() const { return home() / ".local/bin/tavrin"; }
  fs::path profile() const { return home() / ".profile"; }
  std::string message() const {
    return "Installed to " + installed().string() + "\nOpen a new terminal and type: tavrin\n";
  }
};

TEST_F(Install, InstallAgainAndUninstall) {
  writeFile(profile(), "umask 022\n");
  auto o = tavrin({"install"});
  EXPECT_EQ(o.out, message());
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);

  // A byte-for-byte copy, executable, and no temporary file beside it.
  EXPECT_EQ(readFile(installed()), readFile(tavrinBinary()));
  EXPECT_EQ(fs::status(installed()).permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(
      std::distance(fs::directory_iterator(installed().parent_path()), fs::directory_iterator()),
      1);
  const std::string withLine =
      "umask 022\n" + platform::ProfileLine((home() / ".local/bin").string()) + "\n";
  EXPECT_EQ(readFile(profile()), withLine);

  // The installed copy runs and, installed again from itself, copies nothing
  // and leaves the profile as it was.
  auto stamp = fs::last_write_time(installed());
  auto profileStamp = fs::last_write_time(profile());
  o = run({"install"}, "", env(), installed().string());
  EXPECT_EQ(o.out, message());
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(fs::last_write_time(installed()), stamp);
  EXPECT_EQ(fs::last_write_time(profile()), profileStamp);
  EXPECT_EQ(readFile(profile()), withLine);

  // Uninstalling from the installed copy removes the line and the copy.
  o = run({"uninstall"}, "", env(), installed().string());
  EXPECT_EQ(o.out, "Uninstalled\n");
  EXPECT_EQ(o.code, 0);
  EXPECT_FALSE(fs::exists(installed()));
  EXPECT_EQ(readFile(profile()), "umask 022\n");

  // Nothing left to undo is not an error.
  o = tavrin({"uninstall"});
  EXPECT_EQ(o.out, "Uninstalled\n");
  EXPECT_EQ(o.code, 0);
}

TEST_F(Install, ReplacesAnOlderCopy) {
  fs::create_directories(installed().parent_path());
  writeFile(installed(), "old");
  auto o = tavrin({"install"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(readFile(installed()), readFile(tavrinBinary()));
}

TEST_F(Install, Failures) {
  Env e = env();
  e["HOME"] = "";
  auto o = tavrin({"install"}, e);
  EXPECT_EQ(o.err, "tavrin: can't find your home folder\n");
  EXPECT_EQ(o.code, 1);
  o = tavrin({"uninstall"}, e);
  EXPECT_EQ(o.err, "tavrin: can't find your home folder\n");

  // The install folder's place is taken by a file: the copy fails and says where.
  fs::create_directories(home() / ".local");
  writeFile(home() / ".local/bin", "not a folder");
  o = tavrin({"install"});
  EXPECT_EQ(o.err.rfind("tavrin: can't copy to " + installed().string() +
                            " (close any running Tavrin first): mkdir ",
                        0),
            0u)
      << o.err;
  EXPECT_EQ(o.code, 1);
  fs::remove(home() / ".local/bin");

  // The profile cannot be replaced: the copy stays, the PATH error is given.
  fs::create_directories(profile() / "x");
  o = tavrin({"install"});
  EXPECT_EQ(
      o.err.rfind("tavrin: copied to " + installed().string() + ", but couldn't update your PATH: ",
                  0),
      0u)
      << o.err;
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(fs::exists(installed()));
}

// Started from a terminal the message comes without a pause; as the leader
// of a fresh terminal session (a double-click) it waits for Enter.
TEST_F(Install, PauseOnlyInAWindowOfItsOwn) {
  {
    PtyRun p({"install"}, env(), {});
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.screen(), "Installed to " + installed().string() +
                              "\r\nOpen a new terminal and type: tavrin\r\n");
  }
  {
    PtyRun p({"install"}, env(), {.leader = true});
    ASSERT_TRUE(p.waitFor("Press Enter to close."));
    p.send("\r");
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.screen().rfind("Installed to ", 0), 0u);
    EXPECT_NE(p.screen().find("tavrin\r\n\r\nPress Enter to close."), std::string::npos);
  }
  {
    // A failure pauses the same way.
    Env e = env();
    e["HOME"] = "";
    PtyRun p({"uninstall"}, e, {.leader = true});
    ASSERT_TRUE(p.waitFor("Press Enter to close."));
    p.send("\r");
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.screen().rfind("tavrin: can't find your home folder\r\n\r\nPress Enter", 0), 0u)
        << p.screen();
  }
}

}  // namespace
}  // namespace tavrin::testing
