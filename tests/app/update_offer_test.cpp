// Which releases the app offers or installs, and when the offer shows: the
// model driven against the reference service, with the release check's
// answer handed in as it would arrive.
#include <gtest/gtest.h>

#include <thread>

#include "../server/harness.h"
#include "harness.h"

namespace tavrin::app::testing {
namespace {

using server::testing::LiveServer;

// Builds the message a finished release check would deliver. The address is filed under "linux",
// and an empty url leaves Downloads without an entry, which is how a test describes a release that
// has nothing to download.
releaseMsg release(std::string version, std::string url, bool manual = false) {
  releaseMsg m;
  m.release = std::make_shared<wire::AppRelease>();
  m.release->Version = std::move(version);
  if (!url.empty()) m.release->Downloads["linux"] = std::move(url);
  m.manual = manual;
  return m;
}

// The constructor asks for the prices up to 500 times, 10 ms apart, so the tests start once the
// service answers. If it never does, the loop ends after about five seconds without failing, and
// the trouble shows up in the test body instead.
class UpdateOffer : public ::testing::Test {
 protected:
  UpdateOffer() {
    api::Client c = api::New(live.base(), "");
    for (int i = 0; i < 500 && !c.Prices(server::testing::dl()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  LiveServer live;
};

TEST_F(UpdateOffer, ShowsOnlyOnceTheChatIsIdleAndOnlyOnce) {
  AppDriver app(live.base(), signedIn(live.user("sam@example.com").token()));
  app.start();
  ASSERT_EQ(app.m->screen, screenChat);

  // Something typed: the offer waits.
  app.type("2+");
  app.send(term::Msg(release("2.2", "https://dl.example/tavrin")));
  EXPECT_FALSE(app.m->picker);
  // The two backspaces empty the "2+" from the input. The release is not sent again, so the picker
  // can only come from an offer the model kept while the input was in use.
  app.keys({"backspace", "backspace"});
  ASSERT_TRUE(app.m->picker);
  EXPECT_EQ(app.m->picker->title, "Tavrin v2.2 is out. You have v2.1.");
  app.key("esc");

  // The help menu open: the next one waits for it to close.
  app.key("f1");
  // A higher version than the one just dismissed, so this is a new offer and not a repeat of 2.2.
  app.send(term::Msg(release("2.3", "https://dl.example/tavrin")));
  EXPECT_FALSE(app.m->picker);
  app.key("esc");
  ASSERT_TRUE(app.m->picker);
  EXPECT_EQ(app.m->picker->title, "Tavrin v2.3 is out. You have v2.1.");
  app.key("esc");
  // One more key runs the update step again with nothing pending, and neither dismissed release
  // may come back.
  app.key("a");
  EXPECT_FALSE(app.m->picker) << "a release is offered once";
}

TEST_F(UpdateOffer, OnlyNewerReleasesWithAUsableAddressCount) {
  const std::string base = live.base();  // http: a plain http download is usable too
  struct Case {
    std::string version, url;
    bool offered;
  };
  // Versions are compared part by part against the running 2.1: 2.10 is newer because 10 is above
  // 1, although as a decimal it would equal 2.1, and 2.1.1 is newer through its extra part. A
  // pre-release suffix, an ftp address or no address rules a release out even when its number is
  // higher.
  for (const Case& c : std::vector<Case>{
           {"2.2", "https://dl.example/t", true},
           {"2.10", "http://127.0.0.1:9/t", true},
           {"2.1.1", "https://dl.example/t", true},
           {"2.1", "https://dl.example/t", false},
           {"2.0", "https://dl.example/t", false},
           {"1.9.9", "https://dl.example/t", false},
           {"2.2-beta", "https://dl.example/t", false},
           {"2.2", "ftp://dl.example/t", false},
           {"2.2", "", false},
       }) {
    SCOPED_TRACE(c.version + " " + c.url);
    // Each case has its own account and app, so an offer made in one cannot affect the next. The
    // first three letters of the address keep the 2.2 cases apart: sam2.2htt, sam2.2ftp and
    // sam2.2.
    AppDriver app(
        base, signedIn(live.user("sam" + c.version + c.url.substr(0, 3) + "@example.com").token()));
    app.start();
    app.send(term::Msg(release(c.version, c.url)));
    EXPECT_EQ(app.m->picker != nullptr, c.offered);
    // Asked by hand: what is not offered is the latest.
    app.send(term::Msg(release(c.version, c.url, /*manual=*/true)));
    EXPECT_EQ(app.says("You're on the latest version, v2.1."), !c.offered);
  }
}

TEST_F(UpdateOffer, NeverAskedMeansNoOfferAndAFailedCheckIsSilentUnlessAsked) {
  config::Config cfg = signedIn(live.user("sam@example.com").token());
  cfg.NoUpdatePrompt = true;
  AppDriver app(live.base(), cfg);
  app.start();
  app.send(term::Msg(release("2.2", "https://dl.example/t")));
  EXPECT_FALSE(app.m->picker);
  // Nothing may be held back either, or the offer could still appear at a later key press.
  EXPECT_FALSE(app.m->updateOffer);

  // The same failure is sent twice and only the manual flag differs. The silent one has to go
  // first, because the second leaves its message in the app.
  releaseMsg failed;
  failed.err = Error("connection refused");
  app.send(term::Msg(failed));
  EXPECT_FALSE(app.says("Couldn't check for updates."));
  failed.manual = true;
  app.send(term::Msg(failed));
  EXPECT_TRUE(app.says("Couldn't check for updates. Try again later."));
}

TEST(UpdateRow, BarLengthFollowsTheWidthAndFiguresTheBytes) {
  updateRun r;
  r.version = "2.2";
  r.got = 3 * 1048576 / 2;
  r.total = 3 * 1048576;
  struct Case {
    int width, cells, filled;
  };
  // Half of the 3 MB has arrived, so half the cells are filled at each width. At 20 columns the
  // bar still has the 10 cells it has at 41.
  for (const Case& c : std::vector<Case>{{41, 10, 5}, {60, 20, 10}, {88, 30, 15}, {20, 10, 5}}) {
    const std::string row = plain(r.view(c.width));
    size_t full = 0, empty = 0;
    // Positions are byte offsets, and the block is three bytes in UTF-8. Going on from at + 1
    // lands inside the character just counted, where no match can begin, so each cell counts once.
    for (size_t at = row.find("\u2588"); at != std::string::npos; at = row.find("\u2588", at + 1))
      ++full;
    for (size_t at = row.find("\u2591"); at != std::string::npos; at = row.find("\u2591", at + 1))
      ++empty;
    EXPECT_EQ(static_cast<int>(full + empty), c.cells) << c.width << ": " << row;
    EXPECT_EQ(static_cast<int>(full), c.filled) << c.width << ": " << row;
    EXPECT_TRUE(row.starts_with("Downloading v2.2  ")) << row;
    EXPECT_TRUE(row.ends_with(" 50%  1.5 / 3.0 MB")) << row;
  }
  // A total of -1 means the size is unknown: no bar and no percentage, just the amount received.
  r.total = -1;
  EXPECT_EQ(plain(r.view(88)), "Downloading v2.2  1.5 MB");
  // 150 of 100 bytes gives 150% in the figures while the bar stays at its full length. Both
  // amounts are far below a tenth of a megabyte and print as 0.0.
  r.total = 100;
  r.got = 150;  // more than announced: a full bar, not past it
  const std::string over = plain(r.view(88));
  EXPECT_EQ(over.find("\u2591"), std::string::npos) << over;
  EXPECT_TRUE(over.ends_with("150%  0.0 / 0.0 MB")) << over;
}

}  // namespace
}  // namespace tavrin::app::testing
