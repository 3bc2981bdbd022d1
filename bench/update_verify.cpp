// The signature check an update makes before its download may run: Ed25519
// over a 20 MB release, from memory and from a file as the updater reads it
// through a read-only mapping (in the page cache, as right after the
// download).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "update/update.h"

namespace {

constexpr size_t kRelease = 20 * 1000 * 1000;

struct Signed {
  std::string data, sig, key;
  Signed() {
    if (sodium_init() < 0) std::abort();
    data.resize(kRelease);
    std::mt19937_64 rng(7);
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&data[i], &v, 8);
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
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
  char path[] = "/tmp/tavrin-bench-release-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0 || ::write(fd, r.data.data(), r.data.size()) != static_cast<ssize_t>(r.data.size())) {
    state.SkipWithError("can't write the release file");
    return;
  }
  ::close(fd);
  for (auto _ : state) {
    int rfd = ::open(path, O_RDONLY);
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

}  // namespace

BENCHMARK_MAIN();
