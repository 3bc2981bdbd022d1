/*
 * Wraps libsodium for the two kinds of secret the service keeps: passwords, which go through slow
 * Argon2id, and long random tokens, for which one fast SHA-256 is enough. Digests and random bytes
 * leave as text, through toHex or Base64, ready for a database column or a URL. Nothing here
 * initialises the library: sodium_init must have run first, which Service::open sees to. The one
 * piece of shared state is the dummy hash that burnPasswordCheck makes once.
 */
#include "service/secrets.h"

#include <sodium.h>

#include <mutex>

namespace tavrin::server {
namespace {

std::string toHex(const unsigned char* p, size_t n) {
  // sodium_bin2hex also writes a terminating zero: 16 bytes need 33 characters here, and pop_back
  // leaves the 32 digits.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.pop_back();
  return out;
}

// 32 bytes in URL-safe Base64 without padding.
std::string toBase64(const unsigned char (&b)[32]) {
  char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, b, sizeof b, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

// Argon2id with libsodium's interactive limits: about 0.1 s and 64 MiB.
constexpr unsigned long long kOps = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMem = crypto_pwhash_MEMLIMIT_INTERACTIVE;

}  // namespace

Result<std::string> hashPassword(std::string_view password) {
  char out[crypto_pwhash_STRBYTES];
  // The salt and the cost limits are written into the string itself, so verifyPassword needs
  // nothing else, and stored hashes still verify after kOps or kMem change.
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), kOps, kMem,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return fail("can't hash the password: out of memory");
  return std::string(out);
}

bool verifyPassword(const std::string& hash, std::string_view password) {
  if (hash.empty()) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void burnPasswordCheck(std::string_view password) {
  static std::once_flag once;
  static std::string dummy;
  // call_once keeps two first callers from writing the string at the same time; later calls only
  // read it.
  std::call_once(once, [] { dummy = hashPassword("not a real password").value_or(""); });
  (void)verifyPassword(dummy, password);
}

std::string randomToken() {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  return toBase64(b);
}

std::string keyedToken(std::string_view key, std::string_view message) {
  // The HMAC reads exactly this many bytes of key, whatever the caller's length, so the key is
  // digested to that size first.
  unsigned char k[crypto_auth_hmacsha256_KEYBYTES];
  static_assert(crypto_auth_hmacsha256_KEYBYTES == crypto_hash_sha256_BYTES);
  crypto_hash_sha256(k, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), k);
  return toBase64(mac);
}

std::string randomID() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  return toHex(b, sizeof b);
}

std::string tokenHash(std::string_view token) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return toHex(h, sizeof h);
}

std::string proofChallenge(std::string_view verifier) {
  unsigned char h[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES,
                                     sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(out, sizeof out, h, sizeof h, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

bool sameSecret(std::string_view a, std::string_view b) {
  // sodium_memcmp reads the same number of bytes from both sides, so unequal lengths have to be
  // turned away before it.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tavrin::server
