#include "tools/authoring/zstd_context_pool.h"

#include <zstd.h>

#include <algorithm>
#include <new>

#include "payload/patch_format.h"

namespace authoring {

namespace {

// Two pieces of a long record at once at the best level with the longest
// prefixes (about 85 MiB of context each), or many more at the fast
// level: with the pieces themselves, the folders' views and the stored
// bytes kept, the build stays within 256 MiB.
constexpr uint64_t kBuildContextBudget = uint64_t{176} << 20;
// Small records' frames at the best level take up to about 20 MiB each:
// four side by side, whatever the thread count.
constexpr uint64_t kSmallRecordBudget = uint64_t{80} << 20;

int CeilLog2(uint64_t v) {
  int log = 0;
  while ((uint64_t{1} << log) < v) ++log;
  return log;
}

}  // namespace

ZstdContextPool::ZstdContextPool(uint64_t budget, uint64_t smallBudget, uint64_t longContent)
    : budget_(budget), smallBudget_(smallBudget), longContent_(longContent) {}

ZstdContextPool::~ZstdContextPool() {
  for (const Idle& i : idle_) ZSTD_freeCCtx(i.cctx);
}

ZstdContextPool::Lease::~Lease() {
  if (pool_) pool_->Release(*this);
}

uint64_t ZstdContextPool::Need(int level, uint64_t content, std::pair<int, int>& kind) {
  const int log = CeilLog2(std::max<uint64_t>(content, 1));
  kind = {level, log};
  const auto seen = seen_.find(kind);
  if (seen != seen_.end()) return seen->second;
  // Until a frame of the kind has been made: above what zstd 1.5 takes
  // for it (its tables grow with the content up to the window's 16 MiB,
  // several times as fast at the best level).
  const uint64_t rounded = uint64_t{1} << std::min(log, 24);
  return level >= 19 ? std::min<uint64_t>(uint64_t{88} << 20, 20 * rounded + (1 << 20))
                     : std::min<uint64_t>(uint64_t{16} << 20, 14 * rounded + (512 << 10));
}

ZstdContextPool::Lease ZstdContextPool::Acquire(int level, uint64_t content) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::pair<int, int> kind;
  const uint64_t need = Need(level, content, kind);
  const uint64_t budget = content >= longContent_ ? budget_ : std::min(budget_, smallBudget_);
  for (;;) {
    // The smallest idle context that is large enough already.
    auto fit = idle_.end();
    for (auto i = idle_.begin(); i != idle_.end(); ++i)
      if (i->size >= need && (fit == idle_.end() || i->size < fit->size)) fit = i;
    if (fit != idle_.end()) {
      const Idle taken = *fit;
      idle_.erase(fit);
      ++lent_;
      return Lease(this, taken.cctx, taken.size, kind, false);
    }
    // Else the largest idle one, which grows to what the frame needs, or
    // a new one, as the budget allows.
    const auto largest = std::max_element(
        idle_.begin(), idle_.end(), [](const Idle& a, const Idle& b) { return a.size < b.size; });
    const uint64_t after = charged_ + need - (largest != idle_.end() ? largest->size : 0);
    if (after <= budget || lent_ == 0) {
      ZSTD_CCtx* cctx = nullptr;
      if (largest != idle_.end()) {
        cctx = largest->cctx;
        idle_.erase(largest);
      } else {
        cctx = ZSTD_createCCtx();
        if (cctx == nullptr) throw std::bad_alloc();
      }
      charged_ = after;
      ++lent_;
      return Lease(this, cctx, need, kind, true);
    }
    if (!idle_.empty()) {
      // Idle contexts too small for the frame give their memory back.
      const auto smallest = std::min_element(
          idle_.begin(), idle_.end(), [](const Idle& a, const Idle& b) { return a.size < b.size; });
      charged_ -= smallest->size;
      ZSTD_freeCCtx(smallest->cctx);
      idle_.erase(smallest);
      continue;
    }
    freed_.wait(lock);
  }
}

void ZstdContextPool::Release(const Lease& lease) {
  const uint64_t size = ZSTD_sizeof_CCtx(lease.cctx_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lease.learn_) {
      uint64_t& seen = seen_[lease.kind_];
      seen = std::max(seen, size);
    }
    charged_ = charged_ - lease.charge_ + size;
    idle_.push_back({lease.cctx_, size});
    --lent_;
  }
  freed_.notify_all();
}

uint64_t ZstdContextPool::Charged() {
  std::lock_guard<std::mutex> lock(mutex_);
  return charged_;
}

ZstdContextPool& BuildContexts() {
  static ZstdContextPool pool(kBuildContextBudget, kSmallRecordBudget, kDeltaPieceLength);
  return pool;
}

}  // namespace authoring
