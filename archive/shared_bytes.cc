// Which entries of a part lie on stored bytes that another entry names too.
#include <algorithm>
#include <utility>

#include "archive/extent.h"
#include "archive/part_view.h"

namespace {

// Takes the entries with stored bytes in offset order and marks each one
// that overlaps another. One that overlaps an entry before it in this
// order starts before the furthest end seen so far; the one before it
// overlaps a later one exactly when the very next one starts before its
// end.
class OverlapSweep {
 public:
  explicit OverlapSweep(std::vector<bool>& shared) : shared_(shared) {}
  void Take(uint64_t offset, uint64_t size, uint32_t entry) {
    const uint64_t end = offset + size;  // inside the part: no overflow
    if (any_ && furthestEnd_ > offset) {
      shared_[entry] = true;
      if (offset < previousEnd_) shared_[previous_] = true;
    }
    any_ = true;
    furthestEnd_ = std::max(furthestEnd_, end);
    previous_ = entry;
    previousEnd_ = end;
  }

 private:
  std::vector<bool>& shared_;
  bool any_ = false;
  uint64_t furthestEnd_ = 0;
  uint32_t previous_ = 0;
  uint64_t previousEnd_ = 0;
};

}  // namespace

bool CMIROFile_BIN_ZD3::SharesStoredBytes(uint32_t i) {
  FindSharedBytes();
  return i < m_shared.size() && m_shared[i];
}

void CMIROFile_BIN_ZD3::FindSharedBytes() {
  if (m_sharedKnown) return;
  m_sharedKnown = true;
  m_shared.assign(m_nEntryCount, false);
  // Only stored bytes inside the part count: a record that places an entry
  // past the part's end (a placeholder size, a damaged index) names no
  // bytes anybody reads whole, and a record aimed at it is refused anyway.
  const uint64_t length = m_file->GetLength();
  const auto counts = [&](uint32_t k) {
    const uint32_t size = GetEntryStoredSize(k);
    return size != 0 && LiesWithin(GetEntryOffset(k), size, length);
  };
  // An index mostly lists a part's entries in offset order already: then
  // one pass in index order does, with nothing sorted or allocated. It
  // gives up at the first entry out of order, and the entries are sorted.
  {
    OverlapSweep sweep(m_shared);
    uint64_t last = 0;
    uint32_t k = 0;
    for (; k < m_nEntryCount; ++k) {
      // GetEntryStoredSize and GetEntryOffset, from one look at the record.
      const IndexEntry& e = Entry(k);
      const bool noSize =
          e.compression != 0 && (static_cast<uint32_t>(e.size) == 0 || IsPlaceholderSize(e.size));
      const uint32_t size = noSize ? 0 : static_cast<uint32_t>(e.storedSize);
      const uint64_t offset = e.offset;
      if (size == 0 || !LiesWithin(offset, size, length)) continue;
      if (offset < last) break;
      last = offset;
      sweep.Take(offset, size, k);
    }
    if (k == m_nEntryCount) return;
    m_shared.assign(m_nEntryCount, false);
  }
  OverlapSweep sweep(m_shared);
  std::vector<std::pair<uint64_t, uint32_t>> byOffset;
  byOffset.reserve(m_nEntryCount);
  for (uint32_t k = 0; k < m_nEntryCount; ++k)
    if (counts(k)) byOffset.emplace_back(GetEntryOffset(k), k);
  std::sort(byOffset.begin(), byOffset.end());
  for (const auto& [offset, k] : byOffset) sweep.Take(offset, GetEntryStoredSize(k), k);
}
