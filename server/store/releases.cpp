/*
 * Creates the operator's Ed25519 key pair and uses it to sign and publish release files.
 * GenerateReleaseKey has to run first, as StoreReleaseFile reads the secret key from the data
 * folder each time. StoreReleaseFile signs both the file's bytes and a statement about them,
 * writes the three results under temporary names and renames them into place. ReleaseFilePath
 * decides the names on disk. Nothing is kept in memory between calls.
 */
#include "store/releases.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "wire/release_statement.h"

namespace tavrin::server {

namespace fs = std::filesystem;

namespace {

// sodium_bin2hex also writes a closing zero, so the buffer has one extra byte that is dropped
// again: 32 bytes need 65 characters and give 64 digits.
std::string hex(const unsigned char* p, size_t n) {
  std::string out(2 * n + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), p, n);
  out.pop_back();
  return out;
}

// Writes a new file with the given mode; fails if it exists.
Result<void> writeNew(const std::string& path, std::string_view data, mode_t mode) {
  // O_EXCL makes the existence check and the creation one step, and a symbolic link at path counts
  // as existing. The umask can remove bits from the mode given here, so fchmod sets it exactly
  // afterwards.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail("can't create " + path + ": " + std::strerror(errno));
  ::fchmod(fd, mode);
  // write may take only part of the data, so the loop drops what was written and goes on with the
  // rest.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close and unlink can overwrite errno.
      std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(path.c_str());
      return fail("can't write " + path + ": " + why);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return fail("can't write " + path + ": " + std::strerror(errno));
  return {};
}

}  // namespace

std::string ReleaseKeyPath(const std::string& dataDir) {
  return dataDir + "/release-signing.key";
}
std::string ReleasePublicKeyPath(const std::string& dataDir) {
  return dataDir + "/release-signing.pub";
}

// The secret key is written before the public one, so if that fails an existing public file is
// left as it was.
Result<std::string> GenerateReleaseKey(const std::string& dataDir) {
  if (sodium_init() < 0) return fail("can't start the crypto library");
  const std::string keyPath = ReleaseKeyPath(dataDir);
  std::error_code ec;
  // Gives a helpful message in the usual case; the exclusive create in writeNew is what prevents a
  // key from being overwritten.
  if (fs::exists(keyPath, ec))
    return fail("a release key already exists at " + keyPath + "; remove it first to replace it");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  std::string secret = hex(sk, sizeof sk) + "\n";
  sodium_memzero(sk, sizeof sk);
  auto w = writeNew(keyPath, secret, 0600);
  // Wiped before the result is looked at, so the success and failure paths are both covered.
  sodium_memzero(secret.data(), secret.size());
  if (!w) return fail(w.error());
  const std::string pub = hex(pk, sizeof pk);
  // A public key left from a removed secret key would make writeNew fail, so it is deleted first.
  const std::string pubPath = ReleasePublicKeyPath(dataDir);
  ::unlink(pubPath.c_str());
  if (auto p = writeNew(pubPath, pub + "\n", 0644); !p) return fail(p.error());
  return pub;
}

// Names are checked before they become part of a path, and an empty result means refused. Version
// 2.2 with an accepted platform name X and the signature suffix gives releases/2.2-X.sig under
// dataDir.
std::string ReleaseFilePath(const std::string& dataDir, std::string_view version,
                            std::string_view platform, std::string_view suffix) {
  if (!wire::DottedVersion(version) || !wire::PlatformName(platform)) return "";
  if (suffix != "" && suffix != kSignatureSuffix && suffix != kStatementSuffix) return "";
  return dataDir + "/releases/" + std::string(version) + "-" + std::string(platform) +
         std::string(suffix);
}

Result<std::string> StoreReleaseFile(const std::string& dataDir, std::string_view version,
                                     std::string_view platform, const std::string& file) {
  if (sodium_init() < 0) return fail("can't start the crypto library");
  // Tested here as well as in ReleaseFilePath, so that an empty dest below can only mean a bad
  // platform name.
  if (!wire::DottedVersion(version))
    return fail("a release file needs a version of dotted numbers, such as 2.2");
  const std::string dest = ReleaseFilePath(dataDir, version, platform, "");
  if (dest.empty()) return fail("bad platform name");

  // The key: 128 hex digits on the first line of a file only we can read.
  const std::string keyPath = ReleaseKeyPath(dataDir);
  struct stat st {};
  if (::stat(keyPath.c_str(), &st) != 0)
    return fail("no release key at " + keyPath + ". Run 'tavrin-server release keygen' first");
  // Any permission for group or others is refused, not just reading: 0640 leaves 040 and fails,
  // 0600 leaves 0.
  if ((st.st_mode & 077) != 0)
    return fail("the release key " + keyPath + " can be read by others; chmod 600 it");
  std::string keyHex;
  // getline drops the newline that keygen wrote, which the strict hex decoding below would reject.
  std::getline(std::ifstream(keyPath), keyHex);
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  size_t len = 0;
  // The length check catches valid hex of the wrong size: 64 digits decode without error, but to
  // 32 bytes instead of 64.
  if (sodium_hex2bin(sk, sizeof sk, keyHex.data(), keyHex.size(), nullptr, &len, nullptr) != 0 ||
      len != sizeof sk) {
    sodium_memzero(keyHex.data(), keyHex.size());
    return fail("the release key " + keyPath + " is not one keygen wrote");
  }
  sodium_memzero(keyHex.data(), keyHex.size());

  std::ifstream in(file, std::ios::binary);
  if (!in) {
    sodium_memzero(sk, sizeof sk);
    return fail("can't read " + file);
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  // The signature, the digest and the stored copy all come from this one buffer, so a change to
  // the source file after reading can't make them disagree.
  const std::string data = buf.str();
  // The file's bytes, for clients before statements, and the statement of
  // what the file is.
  unsigned char sig[crypto_sign_BYTES];
  // This signature is published as 64 raw bytes, while the one for the statement is passed on as
  // hex.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), sk);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  const wire::ReleaseStatement what{std::string(version), std::string(platform),
                                    static_cast<int64_t>(data.size()), hex(digest, sizeof digest)};
  const std::string text = wire::StatementText(what);
  unsigned char statementSig[crypto_sign_BYTES];
  crypto_sign_detached(statementSig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), sk);
  // The key's last use is above; wiping it here spares the error returns below from doing so.
  sodium_memzero(sk, sizeof sk);
  const std::string statement = wire::SignedStatement(what, hex(statementSig, sizeof statementSig));

  std::error_code ec;
  fs::create_directories(dataDir + "/releases", ec);
  if (ec) return fail("can't create " + dataDir + "/releases: " + ec.message());
  // Written under temporary names and renamed, the file last, so a client
  // never sees a file with the signature or statement of another.
  struct Part {
    std::string_view suffix, bytes;
  };
  // The order matters: the renames follow it, so the file itself comes last.
  const Part parts[] = {
      {kSignatureSuffix, std::string_view(reinterpret_cast<const char*>(sig), sizeof sig)},
      {kStatementSuffix, statement},
      {"", data},
  };
  auto unlinkNew = [&] {
    for (const Part& p : parts) ::unlink((dest + std::string(p.suffix) + ".new").c_str());
  };
  // Clears temporary files left by an interrupted run, which would make writeNew fail.
  unlinkNew();
  // All three are completely written before the first rename, so a full disk leaves what was
  // already published untouched.
  for (const Part& p : parts)
    if (auto w = writeNew(dest + std::string(p.suffix) + ".new", p.bytes, 0644); !w) {
      unlinkNew();
      return fail(w.error());
    }
  for (const Part& p : parts) {
    const std::string to = dest + std::string(p.suffix);
    // rename replaces an existing file in one step, so storing the same version and platform again
    // overwrites the earlier release.
    if (::rename((to + ".new").c_str(), to.c_str()) != 0) {
      std::string why = std::strerror(errno);
      unlinkNew();
      return fail("can't store the release file: " + why);
    }
  }
  // The address puts a slash between version and platform where the name on disk has a hyphen.
  return "/releases/" + std::string(version) + "/" + std::string(platform);
}

}  // namespace tavrin::server
