// Which overlay is in front, and what closes them: every way of opening one
// against ctrl+c, a 401 from the service and an update offer arriving, with
// the model driven against the reference service.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../server/harness.h"
#include "harness.h"

namespace tavrin::app::testing {
namespace {

using server::testing::LiveServer;

struct Opener {
  std::string_view name;
  overlay shows;
  std::function<void(AppDriver&)> open;
};

enum event { ctrlC, expired, offer };

class Overlays : public ::testing::Test {
 protected:
  Overlays() {
    api::Client c = api::New(live.base(), "");
    for (int i = 0; i < 500 && !c.Prices(server::testing::dl()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::filesystem::create_directories(pictures);
    std::ofstream(pictures + "/graph.png") << "not really a picture";
  }
  ~Overlays() override { std::filesystem::remove_all(pictures); }

  std::vector<Opener> openers() const {
    const std::string folder = pictures;
    return {
        {"picker", overlayPicker, [](AppDriver& a) { a.submit("/image"); }},
        {"composer", overlayCompose, [](AppDriver& a) { a.submit("/password"); }},
        {"help menu", overlayHelp, [](AppDriver& a) { a.key("f1"); }},
        {"tour", overlayGuide, [](AppDriver& a) { a.key("f2"); }},
        {"worksheet chooser", overlaySheet,
         [](AppDriver& a) {
           worksheetReadMsg m;
           m.sheet = std::make_shared<wire::Worksheet>();
           m.sheet->WorksheetID = 4;
           m.sheet->CreditsRemaining = 99;
           m.sheet->Questions = {"2+2", "3x = 9"};
           a.send(term::Msg(m));
         }},
        {"history browser", overlayBrowser, [](AppDriver& a) { a.submit("/history"); }},
        {"file completion", overlayFiles,
         [folder](AppDriver& a) { a.type("/image " + folder + "/"); }},
    };
  }

  LiveServer live;
  const std::string pictures = server::testing::freshDir("pictures");
};

releaseMsg newRelease() {
  releaseMsg m;
  m.release = std::make_shared<wire::AppRelease>();
  m.release->Version = "2.2";
  m.release->Downloads["linux"] = "https://dl.example/tavrin";
  return m;
}

TEST_F(Overlays, EveryOpenerAgainstCtrlCAnExpiredSessionAndAnUpdateOffer) {
  struct Case {
    std::string_view opener;
    event what;
    overlay front;  // in front once the event is handled
    screen on;
  };
  const std::vector<Case> table = {
      {"picker", ctrlC, overlayNone, screenChat},
      {"picker", expired, overlayNone, screenLogin},
      {"picker", offer, overlayPicker, screenChat},
      {"composer", ctrlC, overlayNone, screenChat},
      {"composer", expired, overlayNone, screenLogin},
      {"composer", offer, overlayCompose, screenChat},
      {"help menu", ctrlC, overlayNone, screenChat},
      {"help menu", expired, overlayNone, screenLogin},
      {"help menu", offer, overlayHelp, screenChat},
      {"tour", ctrlC, overlayNone, screenChat},
      {"tour", expired, overlayNone, screenLogin},
      {"tour", offer, overlayGuide, screenChat},
      {"worksheet chooser", ctrlC, overlayNone, screenChat},
      {"worksheet chooser", expired, overlayNone, screenLogin},
      {"worksheet chooser", offer, overlaySheet, screenChat},
      {"history browser", ctrlC, overlayNone, screenChat},
      {"history browser", expired, overlayNone, screenLogin},
      {"history browser", offer, overlayBrowser, screenChat},
      {"file completion", ctrlC, overlayNone, screenChat},
      {"file completion", expired, overlayNone, screenLogin},
      {"file completion", offer, overlayFiles, screenChat},
  };
  const std::vector<Opener> all = openers();
  int n = 0;
  for (const Case& c : table) {
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const Opener& o) { return o.name == c.opener; });
    ASSERT_NE(it, all.end()) << c.opener;
    SCOPED_TRACE(std::string(c.opener) + " / " +
                 (c.what == ctrlC     ? "ctrl+c"
                  : c.what == expired ? "401"
                                      : "update offer"));
    const std::string email = "sam" + std::to_string(n++) + "@example.com";
    api::Client user = live.user(email);
    AppDriver app(live.base(), signedIn(user.token(), email));
    app.start();
    ASSERT_EQ(app.m->screen, screenChat);
    it->open(app);
    ASSERT_EQ(app.m->front(), it->shows);

    switch (c.what) {
      case ctrlC:
        app.key("ctrl+c");
        break;
      case expired:
        ASSERT_TRUE(user.RevokeAllSessions(server::testing::dl()));
        app.runFrom([&] { return app.m->meCmd(false); });
        break;
      case offer:
        app.send(term::Msg(newRelease()));
        break;
    }
    EXPECT_EQ(app.m->screen, c.on);
    EXPECT_EQ(app.m->front(), c.front);

    switch (c.what) {
      case ctrlC:
        // Nothing is left over the chat: what is typed goes to the input.
        EXPECT_EQ(app.m->front(overlayCompose), overlayNone);
        app.type("qzx");
        EXPECT_EQ(app.m->input.value(), "qzx");
        EXPECT_TRUE(app.shows("qzx"));
        break;
      case expired:
        // Signed in again, the chat comes back with nothing over it.
        EXPECT_EQ(app.m->loginErr, "Your session has expired. Please log in again.");
        app.submit("correct horse");
        ASSERT_EQ(app.m->screen, screenChat);
        EXPECT_EQ(app.m->front(), overlayNone);
        EXPECT_FALSE(app.m->browser);
        EXPECT_TRUE(app.shows("tavrin"));
        break;
      case offer:
        // The offer waits, drawn nowhere, until the overlay closes.
        EXPECT_TRUE(app.m->updateOffer);
        EXPECT_FALSE(app.shows("Tavrin v2.2 is out"));
        app.key("esc");
        ASSERT_EQ(app.m->front(), overlayPicker);
        EXPECT_EQ(app.m->picker->title, "Tavrin v2.2 is out. You have v2.1.");
        EXPECT_FALSE(app.m->updateOffer);
        EXPECT_TRUE(app.shows("Tavrin v2.2 is out"));
        break;
    }
  }
}

TEST_F(Overlays, TheFrontOneTakesTheKeysAndTheOthersWaitBehindIt) {
  const std::string email = "kim@example.com";
  api::Client user = live.user(email);
  AppDriver app(live.base(), signedIn(user.token(), email));
  app.start();
  const std::vector<Opener> all = openers();
  auto open = [&](std::string_view name) {
    for (const Opener& o : all)
      if (o.name == name) o.open(app);
  };
  // A worksheet read while the picker is open: the checklist is in front
  // and takes the keys; the picker shows again once it is put away.
  open("picker");
  open("worksheet chooser");
  EXPECT_EQ(app.m->front(), overlaySheet);
  EXPECT_TRUE(app.shows("esc later"));
  app.key("down");
  EXPECT_EQ(app.m->sheet->cursor, 1);
  EXPECT_EQ(app.m->picker->selected, 0);
  app.key("esc");
  EXPECT_EQ(app.m->front(), overlayPicker);
  EXPECT_TRUE(app.shows("Add an image"));
  // The help menu covers the chat and its popups; the popups' geometry is
  // still that of the one in front of them.
  app.key("esc");
  open("file completion");
  open("help menu");
  EXPECT_EQ(app.m->front(), overlayHelp);
  EXPECT_EQ(app.m->front(overlayCompose), overlayFiles);
  EXPECT_FALSE(app.shows("graph.png"));
  app.key("esc");
  EXPECT_EQ(app.m->front(), overlayFiles);
  EXPECT_TRUE(app.shows("graph.png"));
  // The history browser covers everything, the tour included (opened
  // behind it the way a first sign-in opens it).
  app.key("esc");
  open("history browser");
  app.m->openGuide();
  EXPECT_EQ(app.m->front(), overlayBrowser);
  EXPECT_TRUE(app.shows("questions and topics"));
  app.key("esc");
  EXPECT_EQ(app.m->front(), overlayGuide);
}

}  // namespace
}  // namespace tavrin::app::testing
