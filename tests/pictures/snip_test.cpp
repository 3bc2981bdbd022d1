/*
 * Runs the snipping code against fake tools, small shell scripts whose output and exit are set per
 * case. SnipTest makes its own bin folder the whole PATH and its own tmp folder TMPDIR; tool
 * writes a script that logs its arguments, and argsOf reads the log back. The table tests empty
 * bin after each row, since a leftover tool would change which one is picked next. A snip ends in
 * a picture, a SnipCancelled error or an error that gives the reason.
 */
#include "pictures/snip.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "fixtures.h"

namespace tavrin::pictures {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::makePng;
using fixture::Rgba;
using fixture::ScopedEnv;
using fixture::TempDir;
using fixture::writeFile;

std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  // A file that can't be opened gives an empty string, not an error.
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final newline adds no empty entry: "a\nb\n" gives two lines.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Fake screenshot tools in a folder that is the whole PATH, and a private
// temporary folder, so that every snip can be checked to leave nothing behind.
class SnipTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so dir_ must stay first: the comma
  // expressions create bin and tmp inside it before their names are stored. Destruction runs
  // backwards, which restores PATH and TMPDIR before the folder is removed.
  SnipTest()
      : bin_((fs::create_directory(dir_ / "bin"), (dir_ / "bin").string())),
        tmp_((fs::create_directory(dir_ / "tmp"), (dir_ / "tmp").string())),
        path_("PATH", bin_),
        tmpdir_("TMPDIR", tmp_) {
    auto gradient = [](int x, int y) {
      return Rgba{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 90, 255};
    };
    writeFile(dir_ / "screen.png", screen = makePng(800, 600, 3, gradient));
    writeFile(dir_ / "narrow.png", makePng(2, 300, 3, gradient));
    writeFile(dir_ / "low.png", makePng(300, 3, 3, gradient));
  }

  // Runs while the members still exist, so tmp_ can be inspected before dir_ deletes it.
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(tmp_)) << "a snip left files in the temporary folder";
  }

  // A tool that logs its arguments, one a line, and then runs body.
  void tool(const std::string& name, const std::string& body) {
    // The log is overwritten on each run. body comes last, so its exit status is the tool's. It
    // has to name programs by full path, as in /bin/cp, because PATH holds nothing but the fakes.
    fs::path p = fs::path(bin_) / name;
    writeFile(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_ / (name + ".args")).string() +
                     "'\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  std::vector<std::string> argsOf(const std::string& name) {
    return lines(readAll(dir_ / (name + ".args")));
  }
  // Quoted for the shell, so the path may hold spaces but no single quote.
  std::string fixture(const std::string& name) { return "'" + (dir_ / name).string() + "'"; }

  TempDir dir_;
  std::string bin_, tmp_;
  ScopedEnv path_, tmpdir_;
  std::string screen;
};

TEST_F(SnipTest, EachToolIsRunWithItsOwnArguments) {
  // "$2" and "$3" are the place right after the expected arguments, so the copy works only if the
  // file name comes there. What slurp prints must turn up as grim's -g value. A tool with exit 99
  // is one that must not be picked.
  struct Case {
    std::map<std::string, std::string> tools;  // name → script body
    std::string used;                          // the tool that writes the picture
    std::vector<std::string> args;             // its arguments before the file
  } cases[] = {
      {{{"slurp", "echo '10,20 800x600'"},
        {"grim", "/bin/cp " + fixture("screen.png") + " \"$3\""}},
       "grim",
       {"-g", "10,20 800x600"}},
      {{{"maim", "/bin/cp " + fixture("screen.png") + " \"$2\""}}, "maim", {"-s"}},
      {{{"gnome-screenshot", "/bin/cp " + fixture("screen.png") + " \"$3\""}},
       "gnome-screenshot",
       {"-a", "-f"}},
      {{{"scrot", "/bin/cp " + fixture("screen.png") + " \"$2\""}}, "scrot", {"-s"}},
      // slurp without grim is no use: the next tool is taken.
      {{{"slurp", "exit 99"}, {"maim", "/bin/cp " + fixture("screen.png") + " \"$2\""}},
       "maim",
       {"-s"}},
      // Several installed: the first in order wins.
      {{{"scrot", "exit 99"},
        {"gnome-screenshot", "exit 99"},
        {"maim", "/bin/cp " + fixture("screen.png") + " \"$2\""}},
       "maim",
       {"-s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used);
    for (const auto& [name, body] : c.tools) tool(name, body);

    auto img = SnipImage();
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->name, "snip 800×600");
    // At about 1.4 MB the picture is under the sending limit, so its bytes must arrive unchanged.
    EXPECT_EQ(img->dataURL, "data:image/png;base64," + EncodeBase64(screen));

    auto args = argsOf(c.used);
    // The exact count also keeps std::equal from running past the end of args.
    ASSERT_EQ(args.size(), c.args.size() + 1);
    EXPECT_TRUE(std::equal(c.args.begin(), c.args.end(), args.begin()));
    fs::path file = args.back();
    EXPECT_EQ(file.filename(), "snip.png");
    // The tool writes into a folder made for this snip directly under TMPDIR, which must be gone
    // again once SnipImage returns.
    EXPECT_EQ(file.parent_path().parent_path(), tmp_);
    EXPECT_TRUE(file.parent_path().filename().string().starts_with("tavrin-snip-"));
    EXPECT_FALSE(fs::exists(file.parent_path()));
    fs::remove_all(bin_);
    fs::create_directory(bin_);
  }
}

TEST_F(SnipTest, DismissedOrTinySelectionsAreCancelled) {
  // maim exits with 1 here and also for the missing display in FailuresSayWhy, so the status alone
  // can't mark a dismissal; the text on stderr has to. No output with exit 0 counts as cancelled
  // too, as does a picture only 2 or 3 pixels across.
  struct Case {
    const char* what;
    std::map<std::string, std::string> tools;
  } cases[] = {
      {"slurp dismissed",
       {{"slurp", "echo 'selection cancelled' >&2; exit 1"}, {"grim", "exit 99"}}},
      {"slurp printed nothing", {{"slurp", "exit 0"}, {"grim", "exit 99"}}},
      {"maim dismissed",
       {{"maim", "echo 'Selection was cancelled by keystroke or right-click.' >&2; exit 1"}}},
      {"scrot dismissed", {{"scrot", "echo 'scrot: Key was pressed, aborting shot' >&2; exit 1"}}},
      {"gnome-screenshot wrote nothing", {{"gnome-screenshot", "exit 0"}}},
      {"two pixels wide", {{"maim", "/bin/cp " + fixture("narrow.png") + " \"$2\""}}},
      {"three pixels high", {{"maim", "/bin/cp " + fixture("low.png") + " \"$2\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, body] : c.tools) tool(name, body);
    auto img = SnipImage();
    ASSERT_FALSE(img);
    EXPECT_TRUE(img.error().is<SnipCancelled>());
    EXPECT_EQ(img.error().message(), "snip cancelled");
    fs::remove_all(bin_);
    fs::create_directory(bin_);
  }
}

TEST_F(SnipTest, FailuresSayWhy) {
  // Only the last line of stderr reaches the message: "starting" is dropped. The killed scrot says
  // "aborting", much like a dismissed one, but has to stay a failure.
  struct Case {
    const char* what;
    std::map<std::string, std::string> tools;
    std::string message;
  } cases[] = {
      {"nothing installed",
       {},
       "snipping isn't available on this computer (no screenshot tool found in PATH: install grim "
       "and slurp, maim, gnome-screenshot or scrot). Attach a file instead"},
      {"no display",
       {{"maim", "echo 'starting' >&2; echo \"Can't open X display.\" >&2; exit 1"}},
       "snipping isn't available on this computer (maim: exit status 1: Can't open X display.). "
       "Attach a file instead"},
      {"killed",
       {{"scrot", "echo 'internal error, aborting' >&2; kill -TERM $$"}},
       "snipping isn't available on this computer (scrot: signal: Terminated: internal error, "
       "aborting). Attach a file instead"},
      {"grim failed after a selection",
       {{"slurp", "echo '1,1 50x50'"}, {"grim", "echo 'compositor lacks screencopy' >&2; exit 1"}},
       "snipping isn't available on this computer (grim: exit status 1: compositor lacks "
       "screencopy). Attach a file instead"},
      {"not a picture",
       {{"maim", "echo hello > \"$2\""}},
       "the screenshot tool returned an unreadable image: png: invalid format: not a PNG file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [name, body] : c.tools) tool(name, body);
    auto img = SnipImage();
    ASSERT_FALSE(img);
    EXPECT_FALSE(img.error().is<SnipCancelled>());
    EXPECT_EQ(img.error().message(), c.message);
    fs::remove_all(bin_);
    fs::create_directory(bin_);
  }
}

TEST_F(SnipTest, ToolsInTheCurrentFolderAreNotRun) {
  // An empty PATH entry means the current folder: a "maim" planted there
  // must not be picked up.
  fs::path here = dir_ / "here";
  fs::create_directory(here);
  writeFile(here / "maim", "#!/bin/sh\n/bin/cp " + fixture("screen.png") + " \"$2\"\n");
  fs::permissions(here / "maim", fs::perms::owner_all);
  auto old = fs::current_path();
  fs::current_path(here);
  // The empty first entry and "." both mean the current folder, and bin_ has no tools in this
  // test.
  ScopedEnv path("PATH", ":.:" + bin_);
  auto png = Snip();
  // The current folder belongs to the whole process, so it is put back before an ASSERT can leave
  // the test.
  fs::current_path(old);
  ASSERT_FALSE(png);
  // "(no " begins the message for no tool found, which shows that the planted script was passed
  // over.
  EXPECT_TRUE(png.error().message().starts_with("snipping isn't available on this computer (no "));
}

TEST_F(SnipTest, TheDeadlineKillsTheTool) {
  // exec turns the shell into sleep under the same process id, so the id written to the file is
  // that of the process that has to die.
  tool("maim", "echo $$ > '" + (dir_ / "pid").string() + "'; exec /bin/sleep 30");
  auto started = std::chrono::steady_clock::now();
  auto png = Snip(Deadline::in(300ms));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(png);
  EXPECT_TRUE(png.error().is<SnipCancelled>());
  // Well below the 30 s the tool would sleep, with room for a slow machine.
  EXPECT_LT(took, 10s);
  pid_t pid = std::stoi(readAll(dir_ / "pid"));
  // Signal 0 only asks whether the process exists. A killed child that was not waited for would
  // still be found, so ESRCH shows that it was reaped as well.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);

  // A deadline cancelled by its owner ends the snip the same way.
  Deadline caller;
  // The copy shares its state with caller. maim is still in bin, so the next snip starts it again.
  std::thread canceller([caller] {
    std::this_thread::sleep_for(200ms);
    caller.cancel();
  });
  png = Snip(caller);
  // Joined before the ASSERT, as leaving with a joinable thread would end the program.
  canceller.join();
  ASSERT_FALSE(png);
  EXPECT_TRUE(png.error().is<SnipCancelled>());
}

TEST(SnipError, CancelledIsFoundThroughWrapping) {
  Error e = Error::wrap("snip", ErrSnipCancelled());
  EXPECT_TRUE(e.is<SnipCancelled>());
  EXPECT_EQ(e.message(), "snip: snip cancelled");
  // The type marks a cancelled snip; the same words in a plain Error don't.
  EXPECT_FALSE(Error("snip cancelled").is<SnipCancelled>());
}

}  // namespace
}  // namespace tavrin::pictures
