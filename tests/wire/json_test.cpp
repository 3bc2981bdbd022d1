#include <gtest/gtest.h>

#include "wire/json_reader.h"
#include "wire/json_writer.h"

namespace tavrin::wire {
namespace {

std::string written(JsonWriter::Layout layout) {
  JsonWriter w(layout);
  w.beginObject();
  w.key("a");
  w.integer(1);
  w.key("b");
  w.beginArray();
  w.element();
  w.boolean(true);
  w.element();
  w.string("x");
  w.endArray();
  w.key("c");
  w.beginObject();
  w.endObject();
  w.key("d");
  w.beginArray();
  w.endArray();
  w.key("e");
  w.number(-0.5);
  w.endObject();
  return w.take();
}

TEST(JsonWriter, Layouts) {
  EXPECT_EQ(written(JsonWriter::Layout::Compact),
            R"({"a":1,"b":[true,"x"],"c":{},"d":[],"e":-0.5})");
  EXPECT_EQ(written(JsonWriter::Layout::Indented),
            "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    \"x\"\n  ],\n  \"c\": {},\n  \"d\": [],\n"
            "  \"e\": -0.5\n}");
}

// Text from outside in both directions: one U+FFFD for each ill-formed
// subpart, and a \u escape of a surrogate without its partner is one too.
TEST(Json, IllFormedTextBecomesOneReplacementPerSubpart) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string raw;      // bytes inside a JSON string
    std::string decoded;  // what the reader gives
    std::string encoded;  // what the writer makes of the decoded bytes given raw
  };
  const Case cases[] = {
      {"a\xE2\x82z", "a" + fffd + "z", R"("a\ufffdz")"},  // truncated sequence
      {"\xF0\x9F\x98", fffd, R"("\ufffd")"},
      {"\xC0\xAF", fffd + fffd, R"("\ufffd\ufffd")"},                   // overlong: each byte alone
      {"\xED\xA0\x80", fffd + fffd + fffd, R"("\ufffd\ufffd\ufffd")"},  // a surrogate
      {"\xC3\xA9\xF0\x9F\x98\x80", "é😀", "\"é😀\""},
      {R"(\ud83d\ude00)", "😀", ""},
      {R"(\ud800x)", fffd + "x", ""},
      {R"(\ud800\u0041)", fffd + "A", ""},
      {R"(\udc00)", fffd, ""},
  };
  for (const auto& c : cases) {
    const std::string text = "\"" + c.raw + "\"";
    JsonReader r(text);
    std::string got;
    ASSERT_TRUE(r.get(got, "s") && r.finish(Trailing::Reject)) << r.error().message();
    EXPECT_EQ(got, c.decoded) << testing::PrintToString(c.raw);
    if (c.encoded.empty()) continue;
    JsonWriter w;
    w.string(c.raw);
    EXPECT_EQ(w.text(), c.encoded) << testing::PrintToString(c.raw);
  }
}

}  // namespace
}  // namespace tavrin::wire
