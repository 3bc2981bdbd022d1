/*
 * Checks how FlagSet turns arguments into bound variables, leftover words and diagnostics, by the
 * rules of Go's flag package. Each case parses into a fresh AskOptions, because parsing overwrites
 * the defaults. Plain success leaves diag empty, a help request fills it with the listing, and an
 * error puts its message before the listing.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

namespace tavrin::cli {
namespace {

// The set is handed the addresses of this object's own fields, so parse through the object that
// was built, not a copy.
struct AskOptions {
  std::string level = "long", difficulty = "auto", subject, image;
  bool snip = false;
  FlagSet set{"ask"};
  AskOptions() {
    set.text("level", &level, "long, short or answer");
    set.text("difficulty", &difficulty, "auto, primary, ks3, gcse, alevel or university");
    set.text("subject", &subject, "maths, physics, chemistry and so on");
    set.text("image", &image, "path to an image");
    set.flag("snip", &snip, "select part of your screen and attach it");
  }
};

// Flags are sorted by name, not by order of registration, and empty or false defaults are left
// out.
constexpr const char* kListing =
    "Usage of ask:\n"
    "  -difficulty string\n"
    "    \tauto, primary, ks3, gcse, alevel or university (default \"auto\")\n"
    "  -image string\n"
    "    \tpath to an image\n"
    "  -level string\n"
    "    \tlong, short or answer (default \"long\")\n"
    "  -snip\n"
    "    \tselect part of your screen and attach it\n"
    "  -subject string\n"
    "    \tmaths, physics, chemistry and so on\n";

// Parsing stops at the first plain word, so a later -level stays in rest. A lone dash is such a
// word; a double dash ends the flags and is dropped. A bool takes a value only after an equals
// sign.
TEST(Flags, ParsesLikeGoFlagSets) {
  struct Case {
    std::vector<std::string> args;
    std::string level, image;
    bool snip;
    std::vector<std::string> rest;
  } cases[] = {
      {{"what", "is", "2+2", "-level", "short"}, "long", "", false,
       {"what", "is", "2+2", "-level", "short"}},
      {{"-level", "short", "q"}, "short", "", false, {"q"}},
      {{"--level=answer", "--image", "a b.png", "q"}, "answer", "a b.png", false, {"q"}},
      {{"-snip", "-level="}, "", "", true, {}},
      {{"-snip=false", "--", "-level", "x"}, "long", "", false, {"-level", "x"}},
      {{"--snip=true", "-", "x"}, "long", "", true, {"-", "x"}},
  };
  for (const auto& c : cases) {
    AskOptions o;
    std::string diag;
    auto r = o.set.parse(c.args, diag);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->help);
    EXPECT_EQ(o.level, c.level);
    EXPECT_EQ(o.image, c.image);
    EXPECT_EQ(o.snip, c.snip);
    EXPECT_EQ(r->rest, c.rest);
    EXPECT_EQ(diag, "");
  }
}

TEST(Flags, HelpAndErrorsPrintTheListing) {
  for (std::string h : {"-h", "-help", "--help", "--h"}) {
    AskOptions o;
    std::string diag;
    // Although level is already "short" here, the listing must still show the default "long".
    // Parsing stops at help, so -nonsense raises no error.
    std::vector<std::string> args{"-level", "short", h, "-nonsense"};
    auto r = o.set.parse(args, diag);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->help);
    EXPECT_EQ(diag, kListing);
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--level"}, "flag needs an argument: -level"},
      {{"-snip=maybe"}, "invalid boolean value \"maybe\" for -snip: parse error"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    AskOptions o;
    std::string diag;
    auto r = o.set.parse(c.args, diag);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(diag, c.message + "\n" + kListing);
  }
}

}  // namespace
}  // namespace tavrin::cli
