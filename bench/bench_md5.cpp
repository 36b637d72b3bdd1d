// MD5 throughput on 64 B, 8 KiB and 1 MiB: the router client's digest
// against OpenSSL's MD5 in the same run (a whole digest per iteration, as
// OpenSSL's one-shot call does it).
#include <benchmark/benchmark.h>
#define OPENSSL_SUPPRESS_DEPRECATED  // MD5() is what is compared against
#include <openssl/md5.h>

#include "bench_data.h"
#include "services/servicerouter_proxy/md5.h"

namespace {

void BM_Md5(benchmark::State &state) {
  const auto data = h7fbench::random_bytes(static_cast<size_t>(state.range(0)));
  uint8_t digest[16];
  for (auto _ : state) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, data.data(), static_cast<uint32_t>(data.size()));
    MD5Final(digest, &context);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslMd5(benchmark::State &state) {
  const auto data = h7fbench::random_bytes(static_cast<size_t>(state.range(0)));
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Md5)->Arg(64)->Arg(8 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSslMd5)->Arg(64)->Arg(8 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
