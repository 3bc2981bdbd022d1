// Release statements: read back exactly as written, and nothing else read.
#include "wire/release_statement.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tavrin::wire::ParseStatement;
using tavrin::wire::ReleaseStatement;
using tavrin::wire::SignedStatement;
using tavrin::wire::StatementText;

const ReleaseStatement kStatement{"2.10.1", "linux", 1234567, std::string(64, 'a')};
const std::string kSignature(128, 'b');

TEST(ReleaseStatement, ReadsBackWhatItWrites) {
  const std::string written = SignedStatement(kStatement, kSignature);
  EXPECT_EQ(written,
            "tavrin release statement\nversion 2.10.1\nplatform linux\nsize 1234567\nsha256 " +
                std::string(64, 'a') + "\nsignature " + kSignature + "\n");
  auto read = ParseStatement(written);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Statement.Version, "2.10.1");
  EXPECT_EQ(read->Statement.Platform, "linux");
  EXPECT_EQ(read->Statement.Size, 1234567);
  EXPECT_EQ(read->Statement.Sha256, std::string(64, 'a'));
  EXPECT_EQ(read->Text, StatementText(kStatement));
  EXPECT_EQ(read->SignatureHex, kSignature);
}

// Each is the written statement with one thing changed.
TEST(ReleaseStatement, RefusesAnyOtherWriting) {
  const std::string good = SignedStatement(kStatement, kSignature);
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  for (const std::string& bad : {
           std::string(),
           good.substr(0, good.size() - 1),  // no last line feed
           good + "extra 1\n",               // a line more
           with("platform linux\n", ""),     // a line missing
           with("version 2.10.1\nplatform linux\n", "platform linux\nversion 2.10.1\n"),
           with("\n", "\r\n"),                         // other line ends
           with("version 2.10.1", "version 2.10.1 "),  // trailing space
           with("version 2.10.1", "version v2.10.1"),  // not dotted numbers
           with("version 2.10.1", "version 2..1"),
           with("platform linux", "platform Linux"),  // not lower case
           with("platform linux", "platform linux\x1b"),
           with("size 1234567", "size 01234567"),  // two ways to write it
           with("size 1234567", "size -1"),
           with("size 1234567", "size +1234567"),
           with("size 1234567", "size 99999999999999999999"),  // too large to hold
           with(std::string(64, 'a'), std::string(64, 'A')),   // upper-case digest
           with(std::string(64, 'a'), std::string(63, 'a')),   // short digest
           with(kSignature, kSignature.substr(1)),             // short signature
           with("tavrin release statement\n", "tavrin release statement 2\n"),
       })
    EXPECT_FALSE(ParseStatement(bad)) << bad;
}

}  // namespace
