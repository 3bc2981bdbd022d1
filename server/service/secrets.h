// Passwords, session tokens and form tokens. Passwords are kept only as
// Argon2id hashes and session tokens only as SHA-256 hashes; neither ever
// appears in a log line or an error message.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tavrin::server {

// An Argon2id hash in the standard encoded form.
Result<std::string> hashPassword(std::string_view password);
bool verifyPassword(const std::string& hash, std::string_view password);
// Spends about as long as a verification, so that an unknown e-mail address
// answers as slowly as a wrong password.
void burnPasswordCheck(std::string_view password);

// 32 random bytes in URL-safe Base64 without padding (43 characters).
std::string randomToken();
// 16 random bytes in hex: public identifiers (sessions, checkouts).
std::string randomID();
// HMAC-SHA-256 of `message` under `key` (any length; its SHA-256 is the
// HMAC key), in URL-safe Base64 without padding (43 characters).
std::string keyedToken(std::string_view key, std::string_view message);
// The stored form of a session token: SHA-256 in hex.
std::string tokenHash(std::string_view token);
// The proof-key challenge of a verifier: SHA-256 in URL-safe Base64 without
// padding (43 characters).
std::string proofChallenge(std::string_view verifier);
// Compares in time that depends only on the lengths.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace tavrin::server
