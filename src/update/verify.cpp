// The release signature check and the version order.
#include <sodium.h>

#include <cstdint>
#include <vector>

#include "update/update.h"

namespace tavrin::update {

namespace {

// sodium_init returns 1 when the library is already set up and a negative value on failure, hence
// the test for zero or more. The static keeps the first result for the whole run, so after one
// failure Verify keeps answering false.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Dotted decimal numbers; false for anything else (empty parts, signs,
// letters, a number too long to hold).
bool parseVersion(std::string_view v, std::vector<uint64_t>& parts) {
  if (v.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = v.find('.', start);
    std::string_view part = v.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Eighteen digits reach at most 999999999999999999, which fits in 64 bits, so the sum below
    // can't overflow; leading zeros count towards the limit. A trailing dot, as in "2.", leaves an
    // empty last part and is refused here.
    if (part.empty() || part.size() > 18) return false;
    uint64_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool Verify(std::string_view data, std::string_view signature, std::string_view publicKeyHex) {
  if (!sodiumReady()) return false;
  // The libsodium call takes no signature length and reads 64 bytes regardless, so a shorter one
  // must be stopped here.
  if (signature.size() != crypto_sign_BYTES) return false;
  if (publicKeyHex.size() != 2 * crypto_sign_PUBLICKEYBYTES) return false;
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  size_t len = 0;
  if (sodium_hex2bin(key, sizeof key, publicKeyHex.data(), publicKeyHex.size(), nullptr, &len,
                     nullptr) != 0 ||
      len != sizeof key)
    return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key) == 0;
}

bool Newer(std::string_view candidate, std::string_view running) {
  std::vector<uint64_t> a, b;
  if (!parseVersion(candidate, a) || !parseVersion(running, b)) return false;
  // Vector comparison ranks a longer list above its own prefix, so without padding {2,1,0} would
  // beat {2,1}.
  const size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  return a > b;
}

}  // namespace tavrin::update
