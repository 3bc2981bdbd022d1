// Release files the service hosts itself: the operator's Ed25519 signing
// key, and each published file kept beside the database with its signed
// statement (wire/release_statement.h) and, for clients from before
// statements, its detached signature; served at /releases/<version>/<platform>
// and the same address followed by ".statement" or ".sig".
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tavrin::server {

// The signing key's files in a data folder: the secret key (hex, 0600) and
// its public half (hex, what clients are built with).
std::string ReleaseKeyPath(const std::string& dataDir);
std::string ReleasePublicKeyPath(const std::string& dataDir);

// Writes a new key pair into the data folder and returns the public key as
// 64 hex digits. Never replaces an existing key.
Result<std::string> GenerateReleaseKey(const std::string& dataDir);

// What follows a release file's name (and address) for its signature and
// its statement.
inline constexpr std::string_view kSignatureSuffix = ".sig";
inline constexpr std::string_view kStatementSuffix = ".statement";

// Signs the file and its statement with the folder's key and stores the
// three under <dataDir>/releases. Returns the address path the service
// serves the file at.
Result<std::string> StoreReleaseFile(const std::string& dataDir, std::string_view version,
                                     std::string_view platform, const std::string& file);

// The stored file for a version and platform, or the file followed by
// suffix (kSignatureSuffix, kStatementSuffix); empty when the names are not
// ones StoreReleaseFile makes.
std::string ReleaseFilePath(const std::string& dataDir, std::string_view version,
                            std::string_view platform, std::string_view suffix);

}  // namespace tavrin::server
