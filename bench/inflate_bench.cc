// Throughput of block inflation and of decoding a whole compressed entry,
// built once per backend.
#include <benchmark/benchmark.h>

#include "archive/block_inflate.h"
#include "archive/compressed_entry.h"
#include "tools/authoring/compressed_entry_encoder.h"

namespace {

// Compressible data: repeated text-like records with some noise.
authoring::Bytes SampleData(size_t length) {
  authoring::Bytes out(length);
  const authoring::Bytes noise = authoring::PatternBytes(length, 3);
  // Of each 64 bytes, 48 repeat one letter and 16 are noise cut to 0 to 31. The letter changes
  // with each record and wraps after 26: byte 70 is 'b', byte 1664 is 'a' again.
  for (size_t i = 0; i < length; ++i)
    out[i] = static_cast<uint8_t>((i % 64 < 48) ? 'a' + (i / 64) % 26 : noise[i] & 0x1F);
  return out;
}

void BM_InflateBlock(benchmark::State& state) {
  const size_t blockSize = static_cast<size_t>(state.range(0));
  const authoring::Bytes plain = SampleData(blockSize);
  const authoring::Bytes stream = authoring::ZlibCompress(plain);
  // Allocated before the timed loop and overwritten by each iteration, so the figure leaves out
  // allocation and compression.
  authoring::Bytes out(blockSize);
  for (auto _ : state) {
    bool ok = InflateBlock(out.data(), static_cast<uint32_t>(blockSize), stream.data(),
                           static_cast<uint32_t>(stream.size()));
    benchmark::DoNotOptimize(ok);
  }
  // Counts decoded bytes, not the compressed ones read, so the rate doesn't depend on how well the
  // data packed.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blockSize));
  state.SetLabel(InflateBackendName());
}
BENCHMARK(BM_InflateBlock)->Arg(0x4000)->Arg(0x20000);

void BM_DecodeEntry(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const authoring::Bytes plain = SampleData(length);
  // With blocks of 0x4000 bytes, the 1 MiB argument makes 64 blocks and the 16 MiB one 1024.
  const authoring::Bytes stored =
      authoring::EncodeCompressedEntry(plain, 0x4000, authoring::BlockPolicy::kAllCompressed);
  authoring::Bytes out(length);
  for (auto _ : state) {
    bool ok = DecodeCompressedEntry(stored.data(), static_cast<uint32_t>(stored.size()), out.data(),
                                    static_cast<uint32_t>(length));
    benchmark::DoNotOptimize(ok);
  }
  // Decoded bytes again, so this rate compares with BM_InflateBlock's at 0x4000, the same block
  // size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  state.SetLabel(InflateBackendName());
}
BENCHMARK(BM_DecodeEntry)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace

BENCHMARK_MAIN();
