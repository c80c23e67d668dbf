// The builder's zstd compression contexts, shared by all its threads
// within a memory budget. A context's memory follows the frames it made:
// at the best level with a prefix of several MiB it is about 85 MiB, for a
// small record a few, so contexts are lent by size, not one per thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

// zstd's compression context, as zstd.h declares it.
typedef struct ZSTD_CCtx_s ZSTD_CCtx;

namespace authoring {

class ZstdContextPool {
 public:
  // Contexts lent at once hold at most `budget` bytes together, but one
  // is always lent when none is out, however large. Frames over less
  // than `longContent` bytes, which belong to small records made many
  // side by side, get `smallBudget` of it.
  ZstdContextPool(uint64_t budget, uint64_t smallBudget, uint64_t longContent);
  ~ZstdContextPool();
  ZstdContextPool(const ZstdContextPool&) = delete;
  ZstdContextPool& operator=(const ZstdContextPool&) = delete;

  // A context lent until the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)),
          cctx_(other.cctx_),
          charge_(other.charge_),
          kind_(other.kind_),
          learn_(other.learn_) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();
    ZSTD_CCtx* get() const { return cctx_; }

   private:
    friend class ZstdContextPool;
    Lease(ZstdContextPool* pool, ZSTD_CCtx* cctx, uint64_t charge, std::pair<int, int> kind,
          bool learn)
        : pool_(pool), cctx_(cctx), charge_(charge), kind_(kind), learn_(learn) {}
    ZstdContextPool* pool_;
    ZSTD_CCtx* cctx_;
    uint64_t charge_;
    std::pair<int, int> kind_;
    bool learn_;  // the context was new or smaller: its size after is the kind's
  };

  // A context for one frame at `level` over `content` bytes (its prefix
  // and its data); waits while lending it would pass the budget.
  Lease Acquire(int level, uint64_t content);

  // Bytes the pool's contexts hold now, lent or not (for tests).
  uint64_t Charged();

 private:
  struct Idle {
    ZSTD_CCtx* cctx;
    uint64_t size;
  };
  void Release(const Lease& lease);
  uint64_t Need(int level, uint64_t content, std::pair<int, int>& kind);

  const uint64_t budget_, smallBudget_, longContent_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Idle> idle_;
  uint64_t charged_ = 0;  // idle contexts' sizes and leases' charges
  unsigned lent_ = 0;
  // The largest context seen after a frame, by level and the power of
  // two the content rounds up to.
  std::map<std::pair<int, int>, uint64_t> seen_;
};

// The pool every delta frame of the build takes its context from.
ZstdContextPool& BuildContexts();

}  // namespace authoring
