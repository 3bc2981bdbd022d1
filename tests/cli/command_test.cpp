/*
 * Runs the built program as a child process and pins what it prints and returns for help, version,
 * unknown commands, unusable settings, terminal use and the service address. Most cases go through
 * tavrin(), which connects the child by pipes; the two that need a terminal use PtyRun. The
 * fixture gives each test its own folder and service, and no settings file exists until signIn or
 * writeConfig makes one. Where nothing should reach the network, the test ends by checking that
 * the service has recorded no request.
 */
#include "cli/cli.h"
#include "core/constants.h"
#include "harness.h"

namespace tavrin::testing {
namespace {

// Help prints both parts in this order. The harness needs POSIX calls, so the Windows section is
// expected on other systems too.
const std::string kHelp = std::string(cli::UsageText()) + std::string(cli::InstallHelpText());

// The help text as users read it, spelled out once so that any drift shows.
TEST(HelpText, Exact) {
  // kHelp is built from the same function, so a changed wording would pass the tests that use it
  // and fail only here.
  EXPECT_EQ(cli::UsageText(),
            "tavrin: step by step answers in your terminal\n\nUsage:\n"
            "  tavrin                 Open the app. Press F1 in it for every shortcut\n"
            "  tavrin ask [flags] <question>\n"
            "      -level <long|short|answer>    How much explanation (default: your last choice)\n"
            "      -difficulty <id>              auto, primary, ks3, gcse, alevel or university\n"
            "      -subject <id>                 maths, physics, chemistry and so on\n"
            "      -image <path>                 Attach an image\n"
            "      -snip                         Select part of your screen and attach it\n"
            "  tavrin check -working <text> [flags] <question>\n"
            "      -image <path>                 Use a photo of your working\n"
            "  tavrin history [search]   List your past questions\n"
            "  tavrin progress        Show your streak, weekly goal and top topics\n"
            "  tavrin tokens          Show your balance\n"
            "  tavrin usage [days]    Show daily usage\n"
            "  tavrin sessions        List the devices you're logged in on\n"
            "  tavrin sessions revoke <id>   End one of them\n"
            "  tavrin sessions revoke-all    End all of them, including this one\n"
            "  tavrin login           Log in\n"
            "  tavrin logout          Log out\n"
            "  tavrin version         Show which version this is\n"
            "  tavrin tos             Open the Terms of Service, and agree to any changes\n"
            "  tavrin privacy         Open the Privacy Policy\n\n"
            "Set TAVRIN_API to use a different API server.\n");
  EXPECT_EQ(cli::InstallHelpText(),
            "\nOn Windows:\n  tavrin install         Let you type 'tavrin' in any terminal\n"
            "  tavrin uninstall       Undo that\n");
}

TEST_F(CliTest, HelpAndVersion) {
  for (const char* arg : {"help", "-h", "--help"}) {
    // Words after help are ignored. No settings file exists at this point, so a missing one is not
    // an error.
    auto o = tavrin({arg, "ignored"});
    EXPECT_EQ(o.out, kHelp) << arg;
    EXPECT_EQ(o.err, "") << arg;
    EXPECT_EQ(o.code, 0) << arg;
  }
  for (const char* arg : {"version", "--version", "-v"}) {
    auto o = tavrin({arg});
    EXPECT_EQ(o.out, "tavrin v2.1\n") << arg;
    EXPECT_EQ(o.err, "") << arg;
    EXPECT_EQ(o.code, 0) << arg;
  }
  EXPECT_TRUE(service_.seen().empty());
}

// Names must match exactly: a capital letter or a trailing space makes a command unknown. An empty
// argument counts as a command, unlike no arguments at all. Quoting escapes control bytes, so the
// ESC byte comes out as the four characters \x1b and can't act on the terminal.
TEST_F(CliTest, UnknownCommands) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"Help", "\"Help\""},
      {"", "\"\""},
      {"say \"hi\" C:\\dir\\", "\"say \\\"hi\\\" C:\\\\dir\\\\\""},
      {"\x1b[31mred\t", "\"\\x1b[31mred\\t\""},
      {"tokens ", "\"tokens \""},
  };
  for (const auto& c : cases) {
    auto o = tavrin({c.arg});
    EXPECT_EQ(o.out, "") << c.arg;
    EXPECT_EQ(o.err, std::string(cli::UsageText()) + "tavrin: unknown command " + c.quoted + "\n")
        << c.arg;
    EXPECT_EQ(o.code, 1) << c.arg;
  }
}

TEST_F(CliTest, PrivacyPipedPrintsTheLinkOnly) {
  auto o = tavrin({"privacy"});
  EXPECT_EQ(o.out, std::string(WebsiteAddress()) + "/legal#privacy\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 0);
}

// Even version and help, which print fixed text, fail when the settings can't be read. Offsets
// count from zero: in token=abc the t could begin the literal true, so the o at offset 1 is the
// first wrong byte.
TEST_F(CliTest, MalformedSettingsStopEverything) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"{\"token\": \"abc\"", "unexpected end of JSON input"},
      {"token=abc", "invalid character 'o' at offset 1"},
      {"{\"level\": 3}", "\"level\" must be a string, not a number"},
  };
  for (const auto& c : cases) {
    writeConfig(c.text);
    for (const char* arg : {"version", "help", "tokens"}) {
      auto o = tavrin({arg});
      EXPECT_EQ(o.out, "") << arg;
      EXPECT_EQ(o.err,
                "tavrin: can't read settings: " + configFile().string() + ": " + c.why + "\n")
          << arg;
      EXPECT_EQ(o.code, 1) << arg;
    }
  }
  EXPECT_TRUE(service_.seen().empty());
}

// A settings file others could change stops everything too, with the fix.
TEST_F(CliTest, SettingsOthersCanChangeStopEverything) {
  // The file must exist before its permissions can change. Being signed in also means that the
  // permissions alone keep the command from the service.
  signIn();
  fs::permissions(configFile(), fs::perms::others_write, fs::perm_options::add);
  auto o = tavrin({"tokens"});
  EXPECT_EQ(o.err, "tavrin: can't read settings: bad owner or permissions on " +
                       configFile().string() + ": others can change it. Fix it with: chmod go-w " +
                       configFile().string() + "\n");
  EXPECT_EQ(o.code, 1);
  EXPECT_TRUE(service_.seen().empty());
}

TEST_F(CliTest, NoSettingsFolderAtAll) {
  Env e = env();
  e.erase("HOME");
  e.erase("XDG_CONFIG_HOME");
  auto o = tavrin({"version"}, e);
  EXPECT_EQ(o.err, "tavrin: can't read settings: neither $XDG_CONFIG_HOME nor $HOME are defined\n");
  EXPECT_EQ(o.code, 1);
}

TEST_F(CliTest, NoArgumentsWithoutTerminal) {
  auto o = tavrin({});
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err,
            "tavrin: the app needs a terminal. See 'tavrin help' for commands that work in "
            "scripts\n");
  EXPECT_EQ(o.code, 1);
}

TEST_F(CliTest, NoArgumentsOnTerminalOpensTheApp) {
  // Signed out: the app opens on its login screen; ctrl+c twice leaves it.
  PtyRun p({}, env(), {});
  // Wait for the screen before sending the key: a terminal in its default mode turns this byte
  // into an interrupt signal. A child killed that way would give 128 + 2 = 130, not 0.
  ASSERT_TRUE(p.waitFor("Password")) << p.screen();
  p.send("\x03");
  ASSERT_TRUE(p.waitFor("Press ctrl+c again to quit")) << p.screen();
  p.send("\x03");
  EXPECT_EQ(p.wait(), 0);
}

TEST_F(CliTest, BaseAddressLosesTrailingSlashes) {
  signIn();
  service_.reply("GET", "/me", 200, R"({"credits": 2})");
  Env e = env();
  // Both slashes must go, or joining the path would ask for ///me.
  e["TAVRIN_API"] = service_.address() + "//";
  auto o = tavrin({"tokens"}, e);
  EXPECT_EQ(o.out, "2\n");
  ASSERT_EQ(service_.seen().size(), 1u);
  EXPECT_EQ(service_.seen()[0].target, "/me");
}

}  // namespace
}  // namespace tavrin::testing

namespace tavrin::testing {
namespace {

// On a terminal the link is also opened, by the system's opener with the
// address as its one argument.
TEST_F(CliTest, PrivacyOnTerminalOpensTheLink) {
  fs::create_directories(root_ / "bin");
  const fs::path opener = root_ / "bin" / "xdg-open";
  // Writes each argument on its own line, then renames the finished file, so .args never appears
  // half written.
  writeFile(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  Env e = env();
  e["PATH"] = (root_ / "bin").string() + ":/usr/bin:/bin";
  PtyRun p({"privacy"}, e, {});
  EXPECT_EQ(p.wait(), 0);
  const std::string link = std::string(WebsiteAddress()) + "/legal#privacy";
  // The program writes a plain newline; the terminal adds the carriage return.
  EXPECT_EQ(p.screen(), link + "\r\n");
  // The opener may outlive the command, so allow it about 5 seconds (500 waits of 10 ms).
  for (int i = 0; i < 500 && !fs::exists(opener.string() + ".args"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(readFile(opener.string() + ".args"), link + "\n");
}

}  // namespace
}  // namespace tavrin::testing
