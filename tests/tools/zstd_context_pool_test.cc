// The builder's zstd contexts, lent within a memory budget: every frame
// gets one, none is made while an idle one is large enough, and threads
// that wait for room all end.
#include <gtest/gtest.h>
#include <zstd.h>

#include <thread>
#include <vector>

#include "tools/authoring/bytes.h"
#include "tools/authoring/zstd_context_pool.h"

namespace {

using authoring::Bytes;
using authoring::ZstdContextPool;

// One frame at `level` in a context from `pool`; its size, or 0 on error.
size_t Frame(ZstdContextPool& pool, int level, const Bytes& data) {
  const ZstdContextPool::Lease lease = pool.Acquire(level, data.size());
  ZSTD_CCtx_reset(lease.get(), ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(lease.get(), ZSTD_c_compressionLevel, level);
  Bytes out(ZSTD_compressBound(data.size()));
  const size_t n = ZSTD_compress2(lease.get(), out.data(), out.size(), data.data(), data.size());
  return ZSTD_isError(n) ? 0 : n;
}

TEST(ZstdContextPool, LendsWithinItsBudgetAndReusesIdleContexts) {
  const Bytes small = authoring::PatternBytes(20000, 1);
  const Bytes large = authoring::PatternBytes(600000, 2);
  // A budget smaller than any context: one is lent all the same.
  ZstdContextPool tight(1024, 1024, 1 << 20);
  EXPECT_GT(Frame(tight, 19, large), 0u);
  const uint64_t one = tight.Charged();
  EXPECT_GT(one, 1024u);
  // The idle context is large enough for a smaller frame: no second one.
  EXPECT_GT(Frame(tight, 3, small), 0u);
  EXPECT_GT(Frame(tight, 19, large), 0u);
  EXPECT_EQ(tight.Charged(), one);
}

TEST(ZstdContextPool, ThreadsThatWaitForRoomAllEnd) {
  const Bytes data = authoring::PatternBytes(300000, 3);
  // Room for about two such contexts: most threads wait their turn.
  ZstdContextPool pool(40 << 20, 40 << 20, 1 << 20);
  std::vector<std::thread> threads;
  std::vector<size_t> sizes(8 * 6);
  for (unsigned t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (unsigned k = 0; k < 6; ++k) sizes[t * 6 + k] = Frame(pool, k % 2 ? 19 : 9, data);
    });
  for (std::thread& t : threads) t.join();
  for (size_t n : sizes) EXPECT_GT(n, 0u);
  EXPECT_LE(pool.Charged(), uint64_t{40} << 20);
}

}  // namespace
