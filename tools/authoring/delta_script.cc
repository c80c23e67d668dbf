#include "tools/authoring/delta_script.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace authoring {

namespace {

constexpr uint32_t kCopy = 0, kXor = 1, kInsert = 2, kDrop = 3;
// Bytes that must agree for the two sides to count as agreeing again.
constexpr size_t kGram = 16;
// How far ahead the sides are compared at the same place, and how far
// ahead a shifted match is looked for on either side.
constexpr size_t kNearby = 64;
constexpr size_t kAhead = 64 * 1024;

uint64_t GramHash(const uint8_t* p) {
  uint64_t a, b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full);
}

class Script {
 public:
  void Op(uint32_t kind, size_t n, const uint8_t* bytes = nullptr) {
    // One operation counts at most 2^30 - 1 bytes (5 LEB128 bytes).
    while (n > 0) {
      lastAt = out.size();
      lastKind = kind;
      const size_t piece = std::min<size_t>(n, (size_t{1} << 30) - 1);
      for (uint64_t v = (uint64_t{piece} << 2) | kind;; v >>= 7) {
        if (v < 0x80) {
          out.push_back(static_cast<uint8_t>(v));
          break;
        }
        out.push_back(static_cast<uint8_t>(v | 0x80));
      }
      if (bytes != nullptr) {
        out.insert(out.end(), bytes, bytes + piece);
        bytes += piece;
      }
      n -= piece;
    }
  }
  // `n` result bytes in place of `n` base bytes: as xor where that shows
  // a pattern (a flipped bit, a constant added), else as new bytes.
  void Replace(const uint8_t* base, const uint8_t* data, size_t n) {
    bool seenXor[256] = {}, seenNew[256] = {};
    size_t xors = 0, news = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t x = base[i] ^ data[i];
      xors += !seenXor[x];
      seenXor[x] = true;
      news += !seenNew[data[i]];
      seenNew[data[i]] = true;
    }
    if (2 * xors <= news) {
      Op(kXor, n);
      for (size_t i = 0; i < n; ++i) out.push_back(base[i] ^ data[i]);
    } else {
      Op(kInsert, n, data);
      Op(kDrop, n);
    }
  }
  // A drop at the end passes over base bytes nothing reads: the format
  // ends a script with the result's last byte.
  void EndResult() {
    if (!out.empty() && lastKind == kDrop) out.resize(lastAt);
  }
  Bytes out;
  size_t lastAt = 0;
  uint32_t lastKind = kCopy;
};

size_t Agreeing(const uint8_t* a, const uint8_t* b, size_t most) {
  size_t n = 0;
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

}  // namespace

std::optional<Bytes> MakeDeltaScript(const uint8_t* base, const uint8_t* data, size_t length,
                                     size_t maxLength) {
  Script s;
  size_t pb = 0, pr = 0;
  std::unordered_map<uint64_t, size_t> grams;
  while (pr < length) {
    if (s.out.size() > maxLength) return std::nullopt;
    if (pb == length) {
      s.Op(kInsert, length - pr, data + pr);
      break;
    }
    const size_t same = Agreeing(base + pb, data + pr, std::min(length - pb, length - pr));
    if (same > 0) {
      s.Op(kCopy, same);
      pb += same;
      pr += same;
      continue;
    }
    // Where they agree again at the same place, close by.
    size_t k = 1;
    for (; k <= kNearby && pr + k < length && pb + k < length; ++k) {
      const size_t want = std::min({kGram, length - pr - k, length - pb - k});
      if (Agreeing(base + pb + k, data + pr + k, want) == want) break;
    }
    if (k <= kNearby) {
      k = std::min({k, length - pr, length - pb});
      s.Replace(base + pb, data + pr, k);
      pb += k;
      pr += k;
      continue;
    }
    // Content moved: the next base bytes indexed, then the result's
    // bytes looked up in order.
    grams.clear();
    const size_t baseEnd = std::min(length, pb + kAhead + kGram);
    for (size_t q = pb; q + kGram <= baseEnd; ++q) grams.emplace(GramHash(base + q), q);
    bool found = false;
    for (size_t j = 0; j <= kAhead && pr + j + kGram <= length; ++j) {
      const auto it = grams.find(GramHash(data + pr + j));
      if (it == grams.end()) continue;
      const size_t q = it->second;
      const size_t want = std::min({4 * kGram, length - pr - j, length - q});
      if (Agreeing(base + q, data + pr + j, want) < want) continue;
      // Result bytes [pr, pr + j) are new, base bytes [pb, q) gone.
      const size_t both = std::min(j, q - pb);
      if (both > 0) s.Replace(base + pb, data + pr, both);
      if (j > both) s.Op(kInsert, j - both, data + pr + both);
      if (q - pb > both) s.Op(kDrop, q - pb - both);
      pr += j;
      pb = q;
      found = true;
      break;
    }
    if (found) continue;
    // Nothing near: a stretch of new bytes, and on from there.
    const size_t n = std::min({kAhead, length - pr, length - pb});
    s.Replace(base + pb, data + pr, n);
    pb += n;
    pr += n;
  }
  s.EndResult();
  // Mostly new bytes: all of them as one insert keeps them together,
  // which compresses better than new bytes cut by short copies.
  if (s.out.size() > length - length / 8) {
    Script whole;
    whole.Op(kInsert, length, data);
    if (whole.out.size() <= maxLength) return std::move(whole.out);
  }
  if (s.out.size() > maxLength) return std::nullopt;
  return std::move(s.out);
}

}  // namespace authoring
