// What a release file is, in a statement its publisher signs: the version,
// the platform, the size and the SHA-256 digest of the file. Served beside
// the file (its address followed by ".statement"), so that a file signed
// for one platform or version cannot be passed off as another. Lines of
// text:
//
//   tavrin release statement
//   version 2.2
//   platform linux
//   size 1234567
//   sha256 <64 lower-case hex digits>
//   signature <128 lower-case hex digits>
//
// The signature (Ed25519) covers every byte before the "signature" line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::wire {

struct ReleaseStatement {
  std::string Version;   // dotted numbers
  std::string Platform;  // the download's key, such as "linux" or "windows"
  int64_t Size = 0;      // bytes
  std::string Sha256;    // 64 lower-case hex digits
};

// A release's version: dotted numbers, such as "2.2" or "2.10.1".
bool DottedVersion(std::string_view v);
// A platform's name: 1 to 32 lower-case letters and digits.
bool PlatformName(std::string_view p);

// The statement's address for a download address.
std::string StatementAddress(std::string_view downloadAddress);

// The signed lines of a statement.
std::string StatementText(const ReleaseStatement& s);

// The whole statement: its signed lines and the signature line.
std::string SignedStatement(const ReleaseStatement& s, std::string_view signatureHex);

// A statement as received: its fields, the exact bytes the signature covers,
// and the signature as hex. None for anything not written the way
// SignedStatement writes it.
struct ReceivedStatement {
  ReleaseStatement Statement;
  std::string Text;
  std::string SignatureHex;
};
std::optional<ReceivedStatement> ParseStatement(std::string_view statement);

}  // namespace tavrin::wire
