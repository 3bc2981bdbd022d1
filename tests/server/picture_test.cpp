// Pictures on the real service: printed maths rendered to PNG and JPEG (at
// a few sizes, turned a little, with noise) by tests/photos/render.py, sent
// as photo questions and worksheets to a live service with SQLite, and
// through `tavrin ask -image`. A picture is either answered as the question
// printed on it, with the reading shown first, or refused at no cost; it
// is never answered as some other question.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "../cli/harness.h"
#include "harness.h"
#include "pictures/image.h"
#include "pictures/photo_text.h"
#include "pictures/picture_reader.h"

namespace tavrin::server::testing {
namespace {

namespace fs = std::filesystem;

struct Photo {
  std::vector<std::string> lines;
  std::string answer;                  // the answer line the tutor gives for the printed question
  std::vector<std::string> opts = {};  // more render.py options
  std::string ext = "png";
};

class Pictures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
      GTEST_SKIP() << "python3-pil is not installed";
    dir_ = fs::path(freshDir("photos"));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_.parent_path());
  }

  // Renders a picture and returns its path.
  fs::path render(const Photo& p, bool numbered = false) {
    fs::path out = dir_ / ("p" + std::to_string(++count_) + "." + p.ext);
    std::vector<std::string> args = {std::string(TAVRIN_SOURCE_DIR) + "/tests/photos/render.py",
                                     out.string(), "--lines"};
    args.insert(args.end(), p.lines.begin(), p.lines.end());
    if (numbered) args.push_back("--numbered");
    args.insert(args.end(), p.opts.begin(), p.opts.end());
    auto o = tavrin::testing::run(args, "", {}, "/usr/bin/python3");
    EXPECT_EQ(o.code, 0) << o.err;
    return out;
  }
  static std::string dataURL(const fs::path& file) {
    auto img = pictures::LoadImage(file.string());
    EXPECT_TRUE(img.has_value()) << (img ? "" : img.error().message());
    return img ? img->dataURL : "";
  }
  static std::string dataURLOf(std::string_view bytes, std::string_view type) {
    return "data:" + std::string(type) + ";base64," + pictures::EncodeBase64(bytes);
  }

  fs::path dir_;
  int count_ = 0;
};

std::string squeeze(std::string s) {
  std::erase(s, ' ');
  return s;
}

// The text after "I read: " on the first step, up to the end of its sentence.
std::string readingOf(const std::string& response) {
  const std::string mark = "[step 1] I read: ";
  size_t at = response.find(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  size_t end = response.find('\n', at);
  std::string line = response.substr(at, end - at);
  if (size_t dot = line.find(". "); dot != std::string::npos) line = line.substr(0, dot);
  return line;
}

// Every picture of the set is answered right with its reading first, or
// refused at no cost; the share read exactly is printed for the record.
TEST_F(Pictures, PhotoQuestionsAreAnsweredAsPrintedWithTheReadingFirst) {
  const std::vector<Photo> set = {
      {{"3x + 5 = 20"}, "[answer] x = 5"},
      {{"3x + 5 = 20"}, "[answer] x = 5", {"--rotate", "2", "--noise", "30"}, "jpg"},
      {{"Solve 2x - 4 = 10"}, "[answer] x = 7", {"--rotate", "-1.5", "--width", "1200"}, "jpg"},
      {{"Expand (x + 3)(x - 2)"}, "[answer] x^{2} + x - 6", {"--noise", "20"}},
      {{"What is 15% of 80?"}, "[answer] 12", {}, "jpg"},
      {{"Work out 2.5 / 0.5"}, "[answer] 5", {"--width", "400"}},
      {{"5(x - 2) = 3x + 4"},
       "[answer] x = 7",
       {"--rotate", "3", "--noise", "40", "--width", "2000"},
       "jpg"},
      {{"Increase 40 by 25%"}, "[answer] 50", {"--rotate", "-2"}},
      {{"Find the mean of 3, 5, 7, 9"}, "[answer] 6", {"--size", "30"}, "jpg"},
      {{"2x + y = 7", "x - y = 2"}, "[answer] x = 3, y = 1", {"--noise", "15"}},
      {{"(12 + 8) / 4"}, "[answer] 5", {"--noise", "25", "--width", "900"}, "jpg"},
      {{"Simplify 3a + 2b - a"}, "[answer] 2a + 2b", {"--size", "64", "--rotate", "1"}},
  };
  LiveServer live;
  auto a = live.user("photo@example.com", 100);
  int readRight = 0, answered = 0;
  double balance = 100;
  for (const Photo& p : set) {
    std::string printed;
    for (const auto& l : p.lines) printed += (printed.empty() ? "" : ";") + l;
    SCOPED_TRACE(printed + " " + p.ext);
    wire::SolveRequest q;
    q.Level = "short";
    q.Image = dataURL(render(p));
    auto r = a.Solve(dl(), q);
    ASSERT_TRUE(r) << r.error().message();
    std::string reading = readingOf(r->Response);
    if (squeeze(reading) == squeeze(printed))
      ++readRight;
    else
      std::printf("read %s as %s\n", printed.c_str(), r->Response.substr(0, 160).c_str());
    if (r->CreditsUsed > 0) {
      // Charged: it must be the printed question, answered right, with
      // the reading as its first step.
      EXPECT_TRUE(r->Response.starts_with("[topic] ")) << r->Response;
      EXPECT_FALSE(reading.empty()) << r->Response;
      EXPECT_NE(r->Response.find(p.answer), std::string::npos) << r->Response;
      ++answered;
    } else {
      EXPECT_NE(r->Response.find("Nothing was charged"), std::string::npos) << r->Response;
      EXPECT_EQ(r->Response.find("[answer]"), std::string::npos) << r->Response;
    }
    balance -= r->CreditsUsed;
    EXPECT_DOUBLE_EQ(r->CreditsRemaining, balance);
  }
  std::printf("photo questions: %d of %zu read exactly, %d answered\n", readRight, set.size(),
              answered);
  RecordProperty("read_exactly", readRight);
  // Clearly printed lines are read: all but at most one of the set.
  EXPECT_GE(answered, static_cast<int>(set.size()) - 1);

  // The stored question is the one solved, and explaining its step 2
  // explains the tutor's first step (step 1 is the reading).
  auto h = a.History(dl(), {.Limit = 1});
  ASSERT_TRUE(h);
  ASSERT_EQ(h->items.size(), 1u);
  EXPECT_EQ(h->items[0].HasImage, 1);
  EXPECT_NE(squeeze(h->items[0].PromptExcerpt).find("3a+2b-a"), std::string::npos)
      << h->items[0].PromptExcerpt;
  auto one = a.AskFollowup(dl(), h->items[0].ID, 1, "");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->CreditsUsed, 0);
  EXPECT_NE(one->Response.find("read from your picture"), std::string::npos);
}

// A photo of the student's working is checked against the typed question,
// the working read shown first.
TEST_F(Pictures, CheckedWorkingFromAPhoto) {
  LiveServer live;
  auto a = live.user("working@example.com", 10);
  wire::SolveRequest q;
  q.Level = "check";
  q.Prompt = "3x + 5 = 20";
  q.Image = dataURL(render({{"3x = 15", "x = 5"}, ""}));
  auto r = a.Solve(dl(), q);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(squeeze(r->Response).find("[step1]Ireadyourworking:3x=15;x=5\n"), std::string::npos)
      << r->Response;
  EXPECT_NE(r->Response.find("[verdict] correct"), std::string::npos) << r->Response;
  EXPECT_EQ(r->CreditsUsed, 2);
}

// Signs the reader has no glyph for are refused, or read by a rule that is
// shown: never answered silently as a different question.
TEST_F(Pictures, AmbiguousReadingsAreRefusedOrStated) {
  struct Case {
    std::string line;
    std::string rightAnswer;  // empty: must be refused
  };
  const std::vector<Case> cases = {
      {"3 x 4", "[answer] 12"}, {"12 × 4", "[answer] 48"}, {"12 ÷ 4", "[answer] 3"},
      {"x² + 5x + 6 = 0", ""},  {"√49 + 7", ""},           {"2x + 3 x 4 = 20", ""},
  };
  LiveServer live;
  auto a = live.user("ambiguous@example.com", 100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    wire::SolveRequest q;
    q.Level = "long";
    q.Image = dataURL(render({{c.line}, ""}));
    auto r = a.Solve(dl(), q);
    ASSERT_TRUE(r) << r.error().message();
    if (r->CreditsUsed > 0) {
      ASSERT_FALSE(c.rightAnswer.empty()) << "answered: " << r->Response;
      EXPECT_NE(r->Response.find(c.rightAnswer), std::string::npos) << r->Response;
      EXPECT_NE(r->Response.find("[step 1] I read: "), std::string::npos);
    } else {
      EXPECT_EQ(r->Response.find("[answer]"), std::string::npos) << r->Response;
      EXPECT_NE(r->Response.find("I read from your picture: "), std::string::npos) << r->Response;
    }
  }
  // The x between two numbers is read as × by the stated rule.
  wire::SolveRequest q;
  q.Level = "short";
  q.Image = dataURL(render({{"3 x 4"}, ""}));
  auto r = a.Solve(dl(), q);
  ASSERT_TRUE(r);
  EXPECT_NE(r->Response.find("An x between two numbers is read as ×"), std::string::npos)
      << r->Response;
  EXPECT_NE(r->Response.find("[answer] 12"), std::string::npos) << r->Response;
}

// Blank paper, noise and words without numbers get an honest reply and
// no charge; a typed note joins the reading when the two make one question.
TEST_F(Pictures, NoReadableMathsIsAnHonestFreeReply) {
  LiveServer live;
  auto a = live.user("blank@example.com", 10);
  // Noise, as an uncompressed picture (BMP) of random greys.
  std::string bmp;
  {
    const int w = 400, h = 300, row = w * 3;
    auto le32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    bmp = "BM";
    le32(54 + row * h);
    le32(0);
    le32(54);
    le32(40);
    le32(w);
    le32(h);
    le32(1 | (24 << 16));
    le32(0);
    le32(row * h);
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    std::mt19937 rng(7);
    for (int i = 0; i < row * h; ++i) bmp.push_back(static_cast<char>(rng() & 0xff));
  }
  const std::vector<std::string> pictures = {
      dataURL(render({{" "}, ""})),
      dataURLOf(bmp, "image/bmp"),
      dataURL(render({{"Hello there, how are you"}, ""})),
  };
  for (const auto& image : pictures) {
    wire::SolveRequest q;
    q.Level = "long";
    q.Image = image;
    auto r = a.Solve(dl(), q);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->CreditsUsed, 0);
    EXPECT_EQ(r->CreditsRemaining, 10);
    EXPECT_NE(r->Response.find("Nothing was charged"), std::string::npos) << r->Response;
    EXPECT_EQ(r->Response.find("[answer]"), std::string::npos) << r->Response;
  }
  // A typed note that completes the picture's question is used with it.
  wire::SolveRequest q;
  q.Level = "answer";
  q.Prompt = "Solve";
  q.Image = dataURL(render({{"4x - 3 = 9"}, ""}));
  auto r = a.Solve(dl(), q);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(r->Response.find("[step 1] I read: 4x"), std::string::npos) << r->Response;
  EXPECT_NE(r->Response.find("[answer] x = 3"), std::string::npos) << r->Response;
}

std::string pngChunk(std::string_view type, std::string_view data) {
  std::string c;
  auto be32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) c.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  be32(static_cast<uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  c += body;
  be32(static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  return c;
}

// Hostile and broken pictures are refused before any charge, and the
// service goes on answering.
TEST_F(Pictures, HostilePicturesAreRefusedWithoutCharge) {
  LiveServer live;
  auto a = live.user("hostile@example.com", 10);
  std::string png = tavrin::testing::readFile(render({{"3x + 5 = 20"}, ""}));
  std::string ihdr;
  for (uint32_t v : {100000u, 100000u})
    for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  std::string hugePng = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
                        pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
                        pngChunk("IEND", "");
  // A GIF whose screen is 1×1 but whose frame claims 60000×60000.
  std::string gif =
      std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13) +
      std::string("\x2c\x00\x00\x00\x00\x60\xea\x60\xea\x00\x02\x02\x44\x01\x00\x3b", 16);
  struct Case {
    std::string name, image;
    int status;
  };
  const std::vector<Case> cases = {
      {"truncated png", dataURLOf(png.substr(0, png.size() / 2), "image/png"), 422},
      {"huge png", dataURLOf(hugePng, "image/png"), 413},
      {"huge gif frame", dataURLOf(gif, "image/gif"), 413},
      {"not an image", dataURLOf("just some words, not a picture at all", "image/png"), 422},
      {"bad base64", "data:image/png;base64,%%%not base64%%%", 422},
      {"not base64", "data:image/png,plain", 422},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::SolveRequest q;
    q.Level = "long";
    q.Image = c.image;
    auto r = a.Solve(dl(), q);
    ASSERT_FALSE(r);
    EXPECT_EQ(statusOf(r.error()), c.status) << r.error().message();
    EXPECT_NE(r.error().message().find("Nothing was charged"), std::string::npos);
    auto w = a.ExtractWorksheet(dl(), c.image);
    ASSERT_FALSE(w);
    EXPECT_EQ(statusOf(w.error()), c.status) << w.error().message();
  }
  EXPECT_EQ(a.Me(dl())->Credits, 10);
  wire::SolveRequest q;
  q.Level = "answer";
  q.Prompt = "2 + 2";
  auto ok = a.Solve(dl(), q);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_NE(ok->Response.find("[answer] 4"), std::string::npos);
}

// A photo of numbered questions becomes the sheet's list in order, paid
// once; each question is then solved from the stored reading.
TEST_F(Pictures, WorksheetsAreReadInOrderChargedOnceAndSolvedByIndex) {
  const std::vector<std::string> printed = {"Solve 2x - 4 = 10", "Expand (x + 3)(x - 2)",
                                            "Find 15% of 80", "Work out 3.5 + 1.25"};
  LiveServer live;
  auto a = live.user("sheet@example.com", 20);
  auto other = live.user("other@example.com", 20);
  const std::vector<Photo> shots = {
      {printed, "", {}, "png"},
      {printed, "", {"--rotate", "1.5", "--noise", "20", "--width", "1400"}, "jpg"},
      {printed, "", {"--rotate", "-2", "--width", "2400", "--size", "40"}, "png"},
  };
  double balance = 20;
  int64_t lastSheet = 0;
  for (const Photo& shot : shots) {
    SCOPED_TRACE(shot.ext + " shot");
    auto w = a.ExtractWorksheet(dl(), dataURL(render(shot, true)));
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->CreditsUsed, 1);
    balance -= 1;
    EXPECT_EQ(w->CreditsRemaining, balance);
    ASSERT_EQ(w->Questions.size(), printed.size());
    // In order: each question is read as printed, or (on a noisy photo)
    // at most one of them shown with a misread character, never swapped.
    int exact = 0;
    for (size_t i = 0; i < printed.size(); ++i) {
      exact += squeeze(w->Questions[i]) == squeeze(printed[i]);
      if (squeeze(w->Questions[i]) != squeeze(printed[i]))
        std::printf("read %s as %s\n", printed[i].c_str(), w->Questions[i].c_str());
      EXPECT_EQ(w->Questions[i].substr(0, 4), printed[i].substr(0, 4));
    }
    std::printf("worksheet %s: %d of %zu questions read exactly\n", shot.ext.c_str(), exact,
                printed.size());
    EXPECT_GE(exact, static_cast<int>(printed.size()) - (shot.opts.empty() ? 0 : 1));
    EXPECT_GT(w->WorksheetID, lastSheet);
    lastSheet = w->WorksheetID;
  }
  // Solving question 3 of the last sheet: the reading comes first.
  wire::SolveRequest q;
  q.Level = "short";
  q.WorksheetID = lastSheet;
  q.QuestionIndex = 2;
  auto r = a.Solve(dl(), q);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(r->Response.find("[step 1] I read: Find 15% of 80"), std::string::npos) << r->Response;
  EXPECT_NE(r->Response.find("[answer] 12"), std::string::npos) << r->Response;
  EXPECT_EQ(r->CreditsUsed, 1.5);
  EXPECT_EQ(a.Me(dl())->Credits, balance - 1.5);
  // Someone else's sheet, or a question it doesn't have, is not found.
  auto theirs = other.Solve(dl(), q);
  ASSERT_FALSE(theirs);
  EXPECT_EQ(statusOf(theirs.error()), 404);
  q.QuestionIndex = 9;
  auto missing = a.Solve(dl(), q);
  ASSERT_FALSE(missing);
  EXPECT_EQ(statusOf(missing.error()), 404);
  // A sheet with no numbered questions is refused and costs nothing.
  auto none = a.ExtractWorksheet(dl(), dataURL(render({{"3x + 5 = 20"}, ""})));
  ASSERT_FALSE(none);
  EXPECT_EQ(statusOf(none.error()), 422);
  EXPECT_NE(none.error().message().find("Nothing was charged"), std::string::npos);
  EXPECT_EQ(other.Me(dl())->Credits, 20);
  EXPECT_EQ(a.Me(dl())->Credits, balance - 1.5);
}

// The command line, end to end: `tavrin ask -image` on rendered photos.
TEST_F(Pictures, AskWithAnImageOnTheCommandLine) {
  LiveServer live;
  const std::string token = live.user("cli@example.com", 50).token();
  fs::path xdg = dir_ / "xdg";
  fs::create_directories(xdg / "tavrin");
  tavrin::testing::writeFile(xdg / "tavrin" / "config.json",
                             "{\"token\": \"" + token + "\", \"email\": \"cli@example.com\"}");
  fs::permissions(xdg / "tavrin" / "config.json", fs::perms::owner_read | fs::perms::owner_write);
  tavrin::testing::Env env = {
      {"TAVRIN_API", live.base()}, {"XDG_CONFIG_HOME", xdg.string()}, {"HOME", dir_.string()}};
  struct Case {
    Photo photo;
    std::string answer;  // in the printed answer; empty: refused, free
  };
  const std::vector<Case> cases = {
      {{{"3x + 5 = 20"}, ""}, "x = 5"},
      {{{"Find 15% of 80"}, "", {"--rotate", "-2", "--noise", "30"}, "jpg"}, "12"},
      {{{"x² + 5x + 6 = 0"}, ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photo.lines[0]);
    auto o = tavrin::testing::run({"ask", "-image", render(c.photo).string(), "-level", "short"},
                                  "", env);
    ASSERT_EQ(o.code, 0) << o.err;
    if (c.answer.empty()) {
      EXPECT_NE(o.out.find("Nothing was charged"), std::string::npos) << o.out;
      EXPECT_NE(o.err.find("0 tokens used"), std::string::npos) << o.err;
    } else {
      EXPECT_NE(o.out.find("I read: "), std::string::npos) << o.out;
      EXPECT_NE(o.out.find(c.answer), std::string::npos) << o.out;
      EXPECT_NE(o.err.find("1.5 tokens used"), std::string::npos) << o.err;
    }
  }
}

// The rules on their own, on readings that the reader could produce.
TEST(PhotoText, RulesOnReadings) {
  struct Case {
    std::string read;
    float confidence;
    bool usable;
    std::string question;
  };
  const std::vector<Case> cases = {
      {"3x +5 = 20", 90, true, "3x +5 = 20"},
      {"3x4", 97, true, "3×4"},
      {"12 x 4 = ?", 90, true, "12 × 4 = ?"},
      {"2x + 3 x 4 = 20", 90, false, ""},
      {"x? + 5x +6=0", 90, false, ""},
      {"What is 15% of 80?", 96, true, "What is 15% of 80?"},
      {"V49 + 7", 90, false, ""},
      {"12 +4", 2, false, ""},
      {"7 \xe2\x80\x94 3", 90, true, "7 - 3"},
      {"two plus two", 95, false, ""},
      {"3 § 4", 90, false, ""},
      // Question numbers (rule 8).
      {"1. 2x + 3 = 11", 90, true, "2x + 3 = 11"},
      {"3) 2x + 3 = 11", 90, true, "2x + 3 = 11"},
      {"1.2x + 3 = 11", 90, false, ""},
      {"1.5 + 2.5", 90, true, "1.5 + 2.5"},
      {"0.5x = 4", 90, true, "0.5x = 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    PhotoReading r = InterpretReading({{c.read, c.confidence}});
    EXPECT_EQ(r.usable, c.usable) << r.why;
    if (c.usable) {
      EXPECT_EQ(r.question, c.question);
    } else {
      EXPECT_FALSE(r.why.empty());
    }
  }
  // A symbol is quoted whole.
  EXPECT_NE(InterpretReading({{"3 \xe2\x86\x92 4", 90}}).why.find("(\"\xe2\x86\x92\")"),
            std::string::npos);
  // Working is not numbered: "1.5x = 3" is a decimal there.
  EXPECT_TRUE(InterpretWorking({{"1.5x = 3", 90}}).usable);
  ReadLine divide{"12 + 4", 90};
  divide.oddPluses = 1;
  EXPECT_FALSE(InterpretReading({divide}).usable);
  auto sheet = SplitWorksheet({{"Homework", 90},
                               {"1. Solve 2x = 8", 90},
                               {"2) Expand (x + 1)(x + 2)", 90},
                               {"Q3 Find 10% of 50", 90},
                               {"4: Work out 2.5 + 1", 3},
                               {"and give the answer", 90}});
  ASSERT_EQ(sheet.size(), 4u);
  EXPECT_EQ(sheet[0].text, "Solve 2x = 8");
  EXPECT_EQ(sheet[1].text, "Expand (x + 1)(x + 2)");
  EXPECT_EQ(sheet[2].number, 3);
  EXPECT_EQ(sheet[3].text, "Work out 2.5 + 1 and give the answer");
  EXPECT_FALSE(sheet[3].clear);
  // The reader may run a question number into the question: the next
  // number in order is the question number.
  auto run = SplitWorksheet({{"1.2x + 3 = 11", 90}, {"2.3(x + 1) = 9", 90}, {"4.5 + 1", 90}});
  ASSERT_EQ(run.size(), 2u);
  EXPECT_EQ(run[0].text, "2x + 3 = 11");
  EXPECT_EQ(run[1].number, 2);
  EXPECT_EQ(run[1].text, "3(x + 1) = 9 4.5 + 1");
}

// Reading has a time limit per picture, whatever the picture.
TEST_F(Pictures, ReadingStopsAtItsTimeLimit) {
  auto engine = TextEngine::open("");
  ASSERT_TRUE(engine) << engine.error().message();
  std::string bytes = tavrin::testing::readFile(
      render({{"1. Solve 2x - 4 = 10", "2. Expand (x + 3)(x - 2)", "3. Find 15% of 80"}, ""}));
  auto slow = (*engine)->read(bytes, std::chrono::milliseconds(1));
  ASSERT_FALSE(slow);
  ASSERT_NE(slow.error().find<PictureProblem>(), nullptr);
  EXPECT_EQ(*slow.error().find<PictureProblem>(), PictureProblem::TooSlow);
  // The same engine reads the next picture in full.
  auto ok = (*engine)->read(bytes, std::chrono::seconds(60));
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->lines.size(), 3u);
}

// With every reader and queue place taken, the next picture is refused
// as busy at once rather than waiting.
TEST_F(Pictures, AFullReaderRefusesAsBusy) {
  ReaderOptions o;
  o.workers = 1;
  o.queue = 0;
  PictureReader reader(o);
  std::string bytes = tavrin::testing::readFile(
      render({{"1. Solve 2x - 4 = 10", "2. Expand (x + 3)(x - 2)", "3. Find 15% of 80"},
              "",
              {"--page", "3000x2000"},
              "jpg"}));
  std::atomic<bool> done = false;
  std::thread first([&] {
    auto r = reader.readBytes(bytes);
    EXPECT_TRUE(r) << r.error().message();
    done = true;
  });
  while (reader.pending() == 0) std::this_thread::yield();
  auto second = reader.readBytes(bytes);
  // The first picture takes far longer than this to read; should it
  // somehow be done already, the second was rightly taken.
  if (!done) {
    ASSERT_FALSE(second);
    ASSERT_NE(second.error().find<PictureProblem>(), nullptr);
    EXPECT_EQ(*second.error().find<PictureProblem>(), PictureProblem::Busy);
  }
  first.join();
  EXPECT_EQ(reader.pending(), 0);
  EXPECT_TRUE(reader.readBytes(bytes));
}

}  // namespace
}  // namespace tavrin::server::testing
