// Self-update: a release is downloaded into the folder of the running
// program, its signed statement (wire/release_statement.h: the version,
// platform, size and digest of the file) checked against the release key
// built into this program, tried out with `version`, and swapped in by two
// renames. The
// previous program stays beside the new one as "<program>.old" until the
// next start's Cleanup.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/deadline.h"
#include "core/error.h"

namespace tavrin::update {

// Bytes received so far and the size the server announced (-1 when none).
using Progress = std::function<void(int64_t got, int64_t total)>;

// The key of this platform's download in a release's list ("windows" or
// "linux").
#ifdef _WIN32
inline constexpr std::string_view kReleaseKey = "windows";
#else
inline constexpr std::string_view kReleaseKey = "linux";
#endif

// Where an update goes and whom it must be signed by.
struct Target {
  std::string program;    // full path of the program to replace
  std::string publicKey;  // 64 hex digits; empty trusts nothing
  // The most a download may be: a larger announced size is refused before
  // anything is written, and a body that grows past the announced size or
  // this is cut off.
  int64_t mostBytes = int64_t{256} << 20;
};

// The full path of the running program, symbolic links resolved.
Result<std::string> Executable();
// The running program and the built-in release key.
Result<Target> Running();

// Downloads the release at url into the program's folder, checks that its
// signed statement (url + ".statement") speaks of these bytes as <version>
// for this platform, runs it with `version` and accepts it only when it
// reports exactly "tavrin v<version>". Returns the path of the verified
// download; on any failure, and however the program ends during the
// download, nothing is left behind.
Result<std::string> Download(const Deadline& dl, std::string_view url, std::string_view version,
                             const Progress& progress = {});
Result<std::string> Download(const Deadline& dl, std::string_view url, std::string_view version,
                             const Progress& progress, const Target& target);

// Swaps a verified download in place of the program.
Result<void> Install(const std::string& download);
Result<void> Install(const std::string& download, const std::string& program);

// Deletes "<program>.old" if it is there, and downloads left in the
// program's folder by a run that ended during one (".tavrin-update-…" files
// over an hour old); failures are ignored.
void Cleanup();
void Cleanup(const std::string& program);

// Ed25519 check of a detached signature (64 bytes) over data with a public
// key given as 64 hex digits. False for a malformed key or signature.
bool Verify(std::string_view data, std::string_view signature, std::string_view publicKeyHex);

// Versions as dotted numbers: "2.10" is newer than "2.9", "2.1.0" equals
// "2.1". A version that is not all dotted digits is never newer.
bool Newer(std::string_view candidate, std::string_view running);

}  // namespace tavrin::update
