// The checks an update makes before its download may run, on a 20 MB
// release: what the updater does now (the SHA-256 digest of the bytes in
// 64 KiB pieces as they arrive, then its signed statement read and checked),
// and, for comparison, what it did before statements and what clients from
// then still do (Ed25519 over the whole file, from memory and from a file
// through a read-only mapping, in the page cache as right after the
// download).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "update/update.h"
#include "wire/release_statement.h"

namespace {

// Three benchmarks share one 20,000,000-byte buffer with its signature and public key, built once
// by release() before the first timed loop. Two pass the whole buffer to Verify, straight from
// memory or through a new mapping in each iteration. The third hashes the buffer, verifies a
// signature over a short statement and compares the digest that statement carries. All report
// throughput over the release size, so their rates can be compared directly.
constexpr size_t kRelease = 20 * 1000 * 1000;

// The fields differ in form: sig holds raw signature bytes, while key is the public key as hex
// text, the form Verify is given. sk is kept so that the statement benchmark can sign with the
// same key pair.
struct Signed {
  std::string data, sig, key;
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Signed() {
    if (sodium_init() < 0) std::abort();
    data.resize(kRelease);
    // The fixed seed gives the same bytes on every run. Eight bytes per step fill the buffer
    // exactly, in 20,000,000 / 8 = 2,500,000 steps; a size not divisible by 8 would leave zeros at
    // the end.
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&data[i], &v, 8);
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    crypto_sign_keypair(pk, sk);
    unsigned char s[crypto_sign_BYTES];
    crypto_sign_detached(s, nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), sk);
    sig.assign(reinterpret_cast<char*>(s), sizeof s);
    char hex[2 * sizeof pk + 1];
    sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
    key = hex;
  }
};

const Signed& release() {
  static const Signed s;
  return s;
}

void BM_Verify20MB(benchmark::State& state) {
  const Signed& r = release();
  for (auto _ : state) {
    bool ok = tavrin::update::Verify(r.data, r.sig, r.key);
    if (!ok) state.SkipWithError("signature did not verify");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRelease);
}
BENCHMARK(BM_Verify20MB)->Unit(benchmark::kMillisecond);

void BM_MappedFileVerify20MB(benchmark::State& state) {
  const Signed& r = release();
  // mkstemp replaces the X's in place, so this has to be a writable array; the later open and
  // unlink use the resulting name.
  char path[] = "/tmp/tavrin-bench-release-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, r.data.data(), r.data.size()) != static_cast<ssize_t>(r.data.size())) {
    state.SkipWithError("can't write the release file");
    return;
  }
  ::close(fd);
  for (auto _ : state) {
    int rfd = ::open(path, O_RDONLY);
    // The mapping outlives its descriptor, which can therefore be closed straight away. Opening,
    // mapping and the page faults during Verify all count towards the measured time.
    void* p = ::mmap(nullptr, r.data.size(), PROT_READ, MAP_PRIVATE, rfd, 0);
    ::close(rfd);
    if (p == MAP_FAILED) {
      state.SkipWithError("can't map the release file");
      break;
    }
    bool ok = tavrin::update::Verify(std::string_view(static_cast<const char*>(p), r.data.size()),
                                     r.sig, r.key);
    ::munmap(p, r.data.size());
    if (!ok) state.SkipWithError("signature did not verify");
    benchmark::DoNotOptimize(ok);
  }
  ::unlink(path);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRelease);
}
BENCHMARK(BM_MappedFileVerify20MB)->Unit(benchmark::kMillisecond);

void BM_StatementCheck20MB(benchmark::State& state) {
  const Signed& r = release();
  const size_t piece = 64 * 1024;
  auto digestOf = [&] {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    // This makes 306 updates: 305 full pieces cover 19,988,480 bytes, and min cuts the last to the
    // remaining 11,520 so the hash never reads past the buffer.
    for (size_t at = 0; at < r.data.size(); at += piece)
      crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(r.data.data()) + at,
                                std::min(piece, r.data.size() - at));
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, sum);
    char hex[2 * sizeof sum + 1];
    sodium_bin2hex(hex, sizeof hex, sum, sizeof sum);
    return std::string(hex);
  };
  // The statement the service would publish, signed with the release's key.
  const tavrin::wire::ReleaseStatement what{"2.2", "linux", static_cast<int64_t>(kRelease),
                                            digestOf()};
  const std::string text = tavrin::wire::StatementText(what);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), r.sk);
  char sigHex[2 * sizeof sig + 1];
  sodium_bin2hex(sigHex, sizeof sigHex, sig, sizeof sig);
  const std::string statement = tavrin::wire::SignedStatement(what, sigHex);
  for (auto _ : state) {
    const std::string digest = digestOf();
    auto got = tavrin::wire::ParseStatement(statement);
    unsigned char raw[crypto_sign_BYTES];
    size_t len = 0;
    // The order matters: got is dereferenced only after parsing succeeded, and the hex decoding
    // fills raw and len before Verify reads them. The final digest comparison ties the signed text
    // to the release bytes.
    bool ok = got &&
              sodium_hex2bin(raw, sizeof raw, got->SignatureHex.data(), got->SignatureHex.size(),
                             nullptr, &len, nullptr) == 0 &&
              tavrin::update::Verify(
                  got->Text, std::string_view(reinterpret_cast<const char*>(raw), len), r.key) &&
              got->Statement.Sha256 == digest;
    if (!ok) state.SkipWithError("statement did not check out");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRelease);
}
BENCHMARK(BM_StatementCheck20MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
