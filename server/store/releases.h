// Release files the service hosts itself: the operator's Ed25519 signing
// key, and each published file kept beside the database with its detached
// signature, served at /releases/<version>/<platform> and the same address
// followed by ".sig".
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

// Signs the file with the folder's key and stores both under
// <dataDir>/releases. Returns the address path the service serves it at.
Result<std::string> StoreReleaseFile(const std::string& dataDir, std::string_view version,
                                     std::string_view platform, const std::string& file);

// The stored file (or its signature, when sig) for a version and platform,
// or empty when the names are not ones StoreReleaseFile makes.
std::string ReleaseFilePath(const std::string& dataDir, std::string_view version,
                            std::string_view platform, bool sig);

// Dotted decimal numbers, such as "2.2" or "2.10.1".
bool DottedVersion(std::string_view v);

}  // namespace tavrin::server
