/*
 * Writes a release statement as fixed lines of text and reads one back, accepting only the exact
 * form it would write itself. The signed lines come from one function, which the signed form
 * extends and the parser calls again to compare with what it read. Parsing takes the fields in a
 * fixed order, checks their values and hands back the signed bytes with the signature, whose form
 * is tested here but not its validity against a key.
 */
#include "wire/release_statement.h"

#include <charconv>

namespace tavrin::wire {

namespace {

constexpr std::string_view kHeading = "tavrin release statement\n";
constexpr size_t kDigestDigits = 64, kSignatureDigits = 128;

bool lowerHex(std::string_view s, size_t digits) {
  if (s.size() != digits) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The value of the line "<name> <value>\n" at the front of rest, which then
// moves past it.
std::optional<std::string_view> field(std::string_view& rest, std::string_view name) {
  if (!rest.starts_with(name) || rest.size() <= name.size() || rest[name.size()] != ' ')
    return std::nullopt;
  const size_t end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = rest.substr(name.size() + 1, end - name.size() - 1);
  rest.remove_prefix(end + 1);
  return value;
}

}  // namespace

bool DottedVersion(std::string_view v) {
  if (v.empty() || v.size() > 64 || v.front() == '.' || v.back() == '.') return false;
  char prev = '.';
  for (char c : v) {
    if ((c == '.' && prev == '.') || (c != '.' && (c < '0' || c > '9'))) return false;
    prev = c;
  }
  return true;
}

bool PlatformName(std::string_view p) {
  if (p.empty() || p.size() > 32) return false;
  for (char c : p)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string StatementAddress(std::string_view downloadAddress) {
  return std::string(downloadAddress) + ".statement";
}

std::string StatementText(const ReleaseStatement& s) {
  return std::string(kHeading) + "version " + s.Version + "\nplatform " + s.Platform + "\nsize " +
         std::to_string(s.Size) + "\nsha256 " + s.Sha256 + "\n";
}

std::string SignedStatement(const ReleaseStatement& s, std::string_view signatureHex) {
  return StatementText(s) + "signature " + std::string(signatureHex) + "\n";
}

std::optional<ReceivedStatement> ParseStatement(std::string_view statement) {
  std::string_view rest = statement;
  if (!rest.starts_with(kHeading)) return std::nullopt;
  rest.remove_prefix(kHeading.size());
  auto version = field(rest, "version");
  auto platform = field(rest, "platform");
  auto size = field(rest, "size");
  auto digest = field(rest, "sha256");
  // Measured while rest stands at the signature line, so the count covers the heading and the four
  // fields with their newlines, and nothing of the signature.
  const size_t signedBytes = statement.size() - rest.size();
  auto signature = field(rest, "signature");
  // A failed field leaves rest where it was, so the results can be tested together here before one
  // is dereferenced. Bytes after the signature line are refused as well.
  if (!version || !platform || !size || !digest || !signature || !rest.empty()) return std::nullopt;
  if (!DottedVersion(*version) || !PlatformName(*platform) || !lowerHex(*digest, kDigestDigits) ||
      !lowerHex(*signature, kSignatureDigits))
    return std::nullopt;
  int64_t n = -1;
  auto [end, ec] = std::from_chars(size->data(), size->data() + size->size(), n);
  // from_chars stops at the first byte it cannot use, so "12x" is caught by end, and a number too
  // large for int64_t by ec. "007" falls to the zero rule, while "-0" passes as 0 and is caught by
  // the text comparison below.
  if (ec != std::errc() || end != size->data() + size->size() || n < 0 ||
      (size->size() > 1 && size->front() == '0'))
    return std::nullopt;
  ReceivedStatement out{{std::string(*version), std::string(*platform), n, std::string(*digest)},
                        std::string(statement.substr(0, signedBytes)),
                        std::string(*signature)};
  // One way of writing each statement: what is signed is what is read.
  if (out.Text != StatementText(out.Statement)) return std::nullopt;
  return out;
}

}  // namespace tavrin::wire
