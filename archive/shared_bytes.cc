// Which entries of a part lie on stored bytes that another entry names too.
#include <algorithm>
#include <utility>

#include "archive/part_view.h"

bool CMIROFile_BIN_ZD3::SharesStoredBytes(uint32_t i) {
  FindSharedBytes();
  return i < m_shared.size() && m_shared[i];
}

void CMIROFile_BIN_ZD3::FindSharedBytes() {
  if (m_sharedKnown) return;
  m_sharedKnown = true;
  m_shared.assign(m_nEntryCount, false);
  // (offset, entry) of every entry with stored bytes, in offset order:
  // an index mostly lists its entries so already, and then needs no sort.
  std::vector<std::pair<uint64_t, uint32_t>> byOffset;
  byOffset.reserve(m_nEntryCount);
  bool sorted = true;
  for (uint32_t k = 0; k < m_nEntryCount; ++k) {
    if (GetEntryStoredSize(k) == 0) continue;
    const uint64_t offset = GetEntryOffset(k);
    sorted = sorted && (byOffset.empty() || byOffset.back().first <= offset);
    byOffset.emplace_back(offset, k);
  }
  if (!sorted) std::sort(byOffset.begin(), byOffset.end());
  // An entry overlaps one after it in this order exactly when the next one
  // starts before it ends, and one before it when the furthest end seen so
  // far lies past its start. Ends saturate: an index may lie.
  const auto endOf = [&](const std::pair<uint64_t, uint32_t>& e) {
    const uint64_t size = GetEntryStoredSize(e.second);
    return e.first > UINT64_MAX - size ? UINT64_MAX : e.first + size;
  };
  uint64_t furthestEnd = 0;
  for (size_t n = 0; n < byOffset.size(); ++n) {
    const uint64_t end = endOf(byOffset[n]);
    const bool overlapsEarlier = n > 0 && furthestEnd > byOffset[n].first;
    const bool overlapsLater = n + 1 < byOffset.size() && byOffset[n + 1].first < end;
    if (overlapsEarlier || overlapsLater) m_shared[byOffset[n].second] = true;
    furthestEnd = std::max(furthestEnd, end);
  }
}
