#include "journal/write_tap.h"

#include <algorithm>
#include <cstring>

namespace {

// Recent write starts the hash can go back to, per file: enough for an
// expansion (its padding, its copy's first and last writes, the padding
// behind) and the record that overwrites the copy.
constexpr size_t kMarks = 64;
// Writes are held in slices of at most this many bytes: room for one is
// made by hashing bytes that lie before it.
constexpr uint64_t kHoldSlice = WriteTap::kHeldBytes / 4;
// Writes up to this long are looked at for zeros (alignment padding).
constexpr uint64_t kZeroCheckLength = 64 * 1024;

constexpr uint8_t kZeroPiece[4096] = {};

template <typename Hash>
void HashZeros(Hash& hash, uint64_t count) {
  while (count > 0) {
    const uint64_t n = std::min<uint64_t>(count, sizeof kZeroPiece);
    hash.Update(kZeroPiece, static_cast<size_t>(n));
    count -= n;
  }
}

bool AllZero(const uint8_t* data, uint64_t count) {
  return std::all_of(data, data + count, [](uint8_t b) { return b == 0; });
}

// Extents [start, end) of a file known to hold zeros, disjoint.
void CutZeros(std::map<uint64_t, uint64_t>& zeros, uint64_t from, uint64_t to) {
  auto it = zeros.lower_bound(from);
  if (it != zeros.begin() && std::prev(it)->second > from) --it;
  while (it != zeros.end() && it->first < to) {
    const uint64_t start = it->first, end = it->second;
    it = zeros.erase(it);
    if (start < from) zeros.emplace(start, from);
    if (end > to) zeros.emplace(to, end);
  }
}

void AddZeros(std::map<uint64_t, uint64_t>& zeros, uint64_t from, uint64_t to) {
  if (from >= to) return;
  CutZeros(zeros, from, to);
  zeros.emplace(from, to);
}

// How far from `from` the zero extents reach without a gap.
uint64_t ZerosReach(const std::map<uint64_t, uint64_t>& zeros, uint64_t from) {
  auto it = zeros.upper_bound(from);
  if (it == zeros.begin()) return from;
  --it;
  uint64_t reach = from;
  while (it != zeros.end() && it->first <= reach) {
    reach = std::max(reach, it->second);
    ++it;
  }
  return reach;
}

}  // namespace

class WriteTap::FileTap final : public FileWatcher {
 public:
  FileTap(WriteTap& tap, unsigned file) : tap_(tap), file_(file) {}
  void Wrote(uint64_t position, const uint8_t* data, uint32_t count) override {
    tap_.Wrote(file_, position, data, count);
  }
  void Resized(uint64_t length) override { tap_.Resized(file_, length); }
  void Spoiled(uint64_t position, uint64_t count) override {
    tap_.Spoil(file_, position, count > UINT64_MAX - position ? UINT64_MAX : position + count);
  }

 private:
  WriteTap& tap_;
  unsigned file_;
};

WriteTap::WriteTap(const RecordShape& shape, std::vector<JournalDigest> saved,
                   std::vector<std::vector<uint8_t>> bytes)
    : leaves_(shape.ranges.size()) {
  for (size_t r = 0; r < shape.ranges.size(); ++r) {
    const ArchiveRange& range = shape.ranges[r];
    if (r < saved.size())
      leaves_[r].digest = saved[r];
    else
      Mix(leaves_[r]);
    if (r < saved.size() && r < bytes.size() && range.length > 0 &&
        bytes[r].size() == range.length) {
      leaves_[r].state = Leaf::State::kCopy;
      leaves_[r].copy = std::move(bytes[r]);
    }
    if (range.file < kArchiveFileCount && range.length > 0)
      spans_[range.file].push_back({range.offset, range.offset + range.length, r});
  }
  for (unsigned f = 0; f < kArchiveFileCount; ++f) {
    std::sort(spans_[f].begin(), spans_[f].end(),
              [](const Span& a, const Span& b) { return a.offset < b.offset; });
    uint64_t reach = 0;
    for (const Span& span : spans_[f]) reach_[f].push_back(reach = std::max(reach, span.end));
    taps_[f] = std::make_unique<FileTap>(*this, f);
    tails_[f].start = tails_[f].hashed = tails_[f].end = shape.lengths[f];
    tails_[f].version = shape.version;
    tails_[f].hash = TailHash(shape.version);
  }
}

WriteTap::~WriteTap() { Stop(); }

void WriteTap::Watch(const ArchiveFileSet& files) {
  Stop();
  files_ = files;
  for (unsigned f = 0; f < kArchiveFileCount; ++f)
    if (files_[f] != nullptr) files_[f]->Watch(taps_[f].get());
}

void WriteTap::Stop() {
  for (CFile*& file : files_) {
    if (file != nullptr) file->Watch(nullptr);
    file = nullptr;
  }
}

const JournalDigest* WriteTap::DigestOf(size_t range) const {
  if (range >= leaves_.size()) return nullptr;
  const Leaf& leaf = leaves_[range];
  if (leaf.state == Leaf::State::kCopy) {
    JournalHash hash(undo_layout::kFormatVersionXxh128);
    hash.Update(leaf.copy.data(), leaf.copy.size());
    leaf.digest = hash.Finish();
    return &leaf.digest;
  }
  const bool known = leaf.state == Leaf::State::kAsSaved || leaf.state == Leaf::State::kWritten;
  return known ? &leaf.digest : nullptr;
}

template <typename Touch>
void WriteTap::ForEachMeeting(unsigned file, uint64_t from, uint64_t to, Touch touch) {
  const std::vector<Span>& spans = spans_[file];
  // Spans at or after `to` cannot meet; walk back while some span before
  // reaches past `from`.
  size_t k = static_cast<size_t>(
      std::lower_bound(spans.begin(), spans.end(), to,
                       [](const Span& s, uint64_t at) { return s.offset < at; }) -
      spans.begin());
  while (k > 0 && reach_[file][k - 1] > from) {
    --k;
    if (spans[k].end > from) touch(spans[k]);
  }
}

void WriteTap::Mix(Leaf& leaf) {
  leaf.state = Leaf::State::kMixed;
  leaf.hash.reset();
  leaf.copy = {};
}

void WriteTap::Wrote(unsigned file, uint64_t position, const uint8_t* data, uint32_t count) {
  if (count == 0) return;
  Tail& tail = tails_[file];
  const uint64_t to = position + count;
  if (position < tail.start) WroteRanges(file, position, data, count);
  if (to > tail.start) {
    const uint64_t from = std::max(position, tail.start);
    WroteTail(tail, from, data + (from - position), to - from);
  }
}

std::unique_ptr<KnownDigests::Tail> WriteTap::TailOf(unsigned file, uint64_t length) const {
  if (file >= kArchiveFileCount) return nullptr;
  const Tail& tail = tails_[file];
  if (tail.lost || length < tail.hashed) return nullptr;
  auto known = std::make_unique<KnownDigests::Tail>();
  known->hash = tail.hash;
  const uint64_t held = std::min<uint64_t>(tail.held.size(), length - tail.hashed);
  tail.held.Each(0, held, [&](const uint8_t* piece, uint64_t n) {
    known->hash.Update(piece, static_cast<size_t>(n));
  });
  // Zeros behind the last known byte need no read either.
  const uint64_t knownEnd = tail.hashed + held;
  const uint64_t zeros = std::min(length, ZerosReach(tail.zeros, knownEnd));
  HashZeros(known->hash, zeros - knownEnd);
  known->held = zeros - tail.start;
  return known;
}

template <typename Take>
void WriteTap::Held::Each(uint64_t from, uint64_t count, Take take) const {
  if (count == 0) return;
  const uint64_t first = (head_ + from) % kHeldBytes;
  const uint64_t n = std::min(count, kHeldBytes - first);
  take(ring_.get() + first, n);
  if (n < count) take(ring_.get(), count - n);
}

void WriteTap::Held::Put(uint64_t at, const uint8_t* data, uint64_t count) {
  if (count == 0) return;
  if (!ring_) ring_ = platform::Allocate<uint8_t>(kHeldBytes);
  const uint64_t first = (head_ + at) % kHeldBytes;
  const uint64_t n = std::min(count, kHeldBytes - first);
  std::memcpy(ring_.get() + first, data, static_cast<size_t>(n));
  std::memcpy(ring_.get(), data + n, static_cast<size_t>(count - n));
  size_ = std::max(size_, at + count);
}

void WriteTap::Held::Drop(uint64_t count) {
  head_ = (head_ + count) % kHeldBytes;
  size_ -= count;
}

void WriteTap::Held::Truncate(uint64_t size) { size_ = std::min(size_, size); }

void WriteTap::WroteTail(Tail& tail, uint64_t position, const uint8_t* data, uint64_t count) {
  const uint64_t to = position + count;
  // Bytes a write beyond the end skips over are zeros.
  if (position > tail.end) AddZeros(tail.zeros, tail.end, position);
  tail.end = std::max(tail.end, to);
  CutZeros(tail.zeros, position, to);
  if (count <= kZeroCheckLength && AllZero(data, count)) AddZeros(tail.zeros, position, to);
  if (tail.lost) return;
  // A write that goes on from one of the same length (a copy written a
  // piece at a time) is no place an overwrite starts.
  const bool continues = position == tail.lastStart + tail.lastCount && count == tail.lastCount;
  tail.lastStart = position;
  tail.lastCount = count;
  if (position < tail.hashed && tail.hash.chunked()) {
    WroteIntoHashed(tail, position, data, count);
  } else if (position < tail.hashed) {
    // Over bytes hashed already: back to a write start there. Held bytes
    // the write reaches into stay, behind it.
    const uint64_t heldAt = tail.hashed;
    const uint64_t heldEnd = heldAt + tail.held.size();
    std::vector<uint8_t> behind;
    if (to >= heldAt && to < heldEnd)
      tail.held.Each(to - heldAt, heldEnd - to, [&](const uint8_t* piece, uint64_t n) {
        behind.insert(behind.end(), piece, piece + n);
      });
    if (!GoBackTo(tail, position)) return;
    tail.starts.push_back(position);
    Hold(tail, position, data, count);
    Hold(tail, to, behind.data(), behind.size());
  } else {
    const uint64_t heldEnd = tail.hashed + tail.held.size();
    if (position > heldEnd) {
      // A gap: known only when it holds zeros.
      if (ZerosReach(tail.zeros, heldEnd) < position) {
        if (!tail.hash.chunked()) {
          tail.lost = true;
          return;
        }
        // In chunks the gap's are read back, and the rest followed.
        Settle(tail, tail.held.size());
        tail.hash.Skip(position - tail.hashed);
        tail.hashed = position;
      } else if (position - heldEnd <= kHeldBytes) {
        for (uint64_t at = heldEnd; at < position;) {
          const uint64_t n = std::min<uint64_t>(position - at, sizeof kZeroPiece);
          Hold(tail, at, kZeroPiece, n);
          at += n;
        }
      } else {
        Settle(tail, tail.held.size());
        HashZeros(tail.hash, position - tail.hashed);
        tail.hashed = position;
      }
    }
    if (!continues) tail.starts.push_back(position);
    Hold(tail, position, data, count);
  }
  if (tail.starts.size() > 2 * kMarks)
    tail.starts.erase(tail.starts.begin(), tail.starts.end() - static_cast<std::ptrdiff_t>(kMarks));
}

void WriteTap::Hold(Tail& tail, uint64_t position, const uint8_t* data, uint64_t count) {
  while (count > 0) {
    const uint64_t n = std::min(count, kHoldSlice);
    // The slice starts in the held bytes or right behind them, so the bytes
    // hashed to make room all lie before it.
    const uint64_t end = position - tail.hashed + n;
    if (end > kHeldBytes) Settle(tail, end - kHeldBytes);
    tail.held.Put(position - tail.hashed, data, n);
    position += n;
    data += n;
    count -= n;
  }
}

void WriteTap::Settle(Tail& tail, uint64_t count) {
  const uint64_t until = tail.hashed + count;
  const auto hashFront = [&tail](uint64_t n) {
    tail.held.Each(0, n, [&tail](const uint8_t* piece, uint64_t m) {
      tail.hash.Update(piece, static_cast<size_t>(m));
    });
    tail.held.Drop(n);
    tail.hashed += n;
  };
  // The write starts among the bytes hashed now, in order, the latest kept.
  std::vector<uint64_t> marked;
  std::vector<uint64_t> later;
  for (const uint64_t at : tail.starts) (at < until ? marked : later).push_back(at);
  std::sort(marked.begin(), marked.end());
  marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
  if (marked.size() > kMarks)
    marked.erase(marked.begin(), marked.end() - static_cast<std::ptrdiff_t>(kMarks));
  for (const uint64_t at : marked) {
    if (at < tail.hashed) continue;
    hashFront(at - tail.hashed);
    if (tail.marks.empty() || tail.marks.back().position + tail.start != at) {
      if (tail.marks.size() == kMarks) tail.marks.erase(tail.marks.begin());
      tail.marks.push_back(tail.hash.MarkHere());
    }
  }
  hashFront(until - tail.hashed);
  tail.starts = std::move(later);
}

void WriteTap::Resized(unsigned file, uint64_t length) {
  // Only a cut can reach into a saved range: they all lie below the old
  // length, and a file extended afterwards holds zeros there.
  MixRanges(file, length, UINT64_MAX);
  Tail& tail = tails_[file];
  if (length > tail.end) AddZeros(tail.zeros, tail.end, length);
  CutZeros(tail.zeros, length, UINT64_MAX);
  tail.end = length;
  tail.lastStart = tail.lastCount = 0;
  if (tail.lost) return;
  if (length < tail.hashed && length >= tail.start && !CanGoBackTo(tail, length) &&
      tail.hash.chunked()) {
    // Cut at no write start: the cut chunk is read back.
    tail.held.Clear();
    tail.starts.clear();
    tail.hash.BackToChunkOf(length - tail.start);
    tail.hash.Skip(length - tail.start - tail.hash.position());
    tail.hashed = length;
    std::erase_if(tail.marks,
                  [&](const TailHash::Mark& m) { return m.position > tail.hash.position(); });
  } else if (length < tail.hashed) {
    // Cut back into hashed bytes (a copy that could not be made).
    GoBackTo(tail, length);
  } else if (length < tail.hashed + tail.held.size()) {
    tail.held.Truncate(length - tail.hashed);
    std::erase_if(tail.starts, [&](uint64_t at) { return at > length; });
  }
}

bool WriteTap::CanGoBackTo(const Tail& tail, uint64_t position) {
  return position == tail.start ||
         std::any_of(tail.marks.begin(), tail.marks.end(),
                     [&](const TailHash::Mark& m) { return m.position == position - tail.start; });
}

bool WriteTap::GoBackTo(Tail& tail, uint64_t position) {
  tail.held.Clear();
  tail.starts.clear();
  if (position == tail.start) {
    // Chunks forgotten stay forgotten only where they are fed again.
    tail.hash.BackTo(TailHash::Mark{0, JournalHash(tail.version), 0});
    tail.marks.clear();
    tail.hashed = position;
    return true;
  }
  // Only to a write start whose bytes before it have not changed since.
  auto mark = std::find_if(tail.marks.rbegin(), tail.marks.rend(), [&](const TailHash::Mark& m) {
    return m.position == position - tail.start;
  });
  if (mark == tail.marks.rend()) {
    tail.lost = true;
    return false;
  }
  tail.hash.BackTo(*mark);
  tail.hashed = position;
  tail.marks.erase(mark.base(), tail.marks.end());
  return true;
}

void WriteTap::WroteIntoHashed(Tail& tail, uint64_t position, const uint8_t* data, uint64_t count) {
  const uint64_t to = position + count;
  // The hash goes on where it stands; the chunks the write meets take its
  // bytes where it tells them whole, else they are read back.
  const uint64_t at = position - tail.start;
  const auto mark = std::find_if(tail.marks.begin(), tail.marks.end(),
                                 [&](const TailHash::Mark& m) { return m.position == at; });
  const uint64_t below = std::min(to, tail.hashed) - position;
  tail.hash.Rewrite(at, data, static_cast<size_t>(below),
                    mark == tail.marks.end() ? nullptr : &*mark);
  // Marks behind the write no longer stand for the bytes before them.
  std::erase_if(tail.marks, [&](const TailHash::Mark& m) { return m.position > at; });
  if (to > tail.hashed) Hold(tail, tail.hashed, data + (tail.hashed - position), to - tail.hashed);
}

void WriteTap::WroteRanges(unsigned file, uint64_t position, const uint8_t* data, uint32_t count) {
  const uint64_t to = position + count;
  ForEachMeeting(file, position, to, [&](const Span& span) {
    Leaf& leaf = leaves_[span.range];
    const uint64_t from = std::max(position, span.offset);
    const uint64_t until = std::min(to, span.end);
    if (leaf.state == Leaf::State::kCopy) {
      std::memcpy(leaf.copy.data() + (from - span.offset), data + (from - position),
                  static_cast<size_t>(until - from));
      return;
    }
    if (from == span.offset) {
      // A write from the range's first byte starts it afresh: if writes go
      // on to its end in order, its bytes are exactly theirs.
      leaf.hash = std::make_unique<JournalHash>(undo_layout::kFormatVersionXxh128);
      leaf.state = Leaf::State::kWriting;
      leaf.cursor = from;
    } else if (leaf.state != Leaf::State::kWriting || from != leaf.cursor) {
      Mix(leaf);
      return;
    }
    leaf.hash->Update(data + (from - position), static_cast<size_t>(until - from));
    leaf.cursor = until;
    if (until == span.end) {
      leaf.digest = leaf.hash->Finish();
      leaf.hash.reset();
      leaf.state = Leaf::State::kWritten;
    }
  });
}

void WriteTap::Spoil(unsigned file, uint64_t from, uint64_t to) {
  if (from >= to) return;
  if (to > tails_[file].start) tails_[file].lost = true;
  MixRanges(file, from, to);
}

void WriteTap::MixRanges(unsigned file, uint64_t from, uint64_t to) {
  if (from >= to) return;
  ForEachMeeting(file, from, to, [&](const Span& span) { Mix(leaves_[span.range]); });
}
