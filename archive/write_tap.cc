/*
 * Turns the writes, cuts and failures reported for the watched files into one digest state per
 * saved range. The constructor lays the ranges out as sorted spans per file. After Watch, each
 * file's FileTap adds its file number and calls Wrote or Spoil, which find the spans met and move
 * their leaves between states. The leaves outlive Stop, so DigestOf still answers once watching
 * has ended.
 */
#include "archive/write_tap.h"

#include <algorithm>

class WriteTap::FileTap final : public FileWatcher {
 public:
  FileTap(WriteTap& tap, unsigned file) : tap_(tap), file_(file) {}
  void Wrote(uint64_t position, const uint8_t* data, uint32_t count) override {
    tap_.Wrote(file_, position, data, count);
  }
  // Only a cut can reach into a saved range: they all lie below the old
  // length, and a file extended afterwards holds zeros there.
  void Resized(uint64_t length) override { tap_.Spoil(file_, length, UINT64_MAX); }
  void Spoiled(uint64_t position, uint64_t count) override {
    // The end is held at UINT64_MAX: position 10 with count UINT64_MAX would wrap to 9, and Spoil
    // would take that as empty.
    tap_.Spoil(file_, position, count > UINT64_MAX - position ? UINT64_MAX : position + count);
  }

 private:
  WriteTap& tap_;
  unsigned file_;
};

WriteTap::WriteTap(const RecordShape& shape, std::vector<JournalDigest> saved)
    : leaves_(shape.ranges.size()) {
  for (size_t r = 0; r < shape.ranges.size(); ++r) {
    const ArchiveRange& range = shape.ranges[r];
    // A range without a digest passed in starts mixed, so DigestOf gives null for it, not a zeroed
    // digest.
    if (r < saved.size()) leaves_[r].digest = saved[r];
    else Mix(leaves_[r]);
    if (range.file < kArchiveFileCount && range.length > 0)
      spans_[range.file].push_back({range.offset, range.offset + range.length, r});
  }
  for (unsigned f = 0; f < kArchiveFileCount; ++f) {
    std::sort(spans_[f].begin(), spans_[f].end(),
              [](const Span& a, const Span& b) { return a.offset < b.offset; });
    uint64_t reach = 0;
    // Ends 100, 20, 40 give reach 100, 100, 100: a long early span stays findable behind shorter
    // ones.
    for (const Span& span : spans_[f]) reach_[f].push_back(reach = std::max(reach, span.end));
    taps_[f] = std::make_unique<FileTap>(*this, f);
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
  // A leaf in kWriting may still hold the digest of older bytes, so the state decides, not the
  // digest.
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
  // With spans [0,100), [10,20), [30,40) and a query of [50,60), the walk passes all three and
  // touches only the first.
  while (k > 0 && reach_[file][k - 1] > from) {
    --k;
    if (spans[k].end > from) touch(spans[k]);
  }
}

void WriteTap::Mix(Leaf& leaf) {
  leaf.state = Leaf::State::kMixed;
  leaf.hash.reset();
}

void WriteTap::Wrote(unsigned file, uint64_t position, const uint8_t* data, uint32_t count) {
  if (count == 0) return;
  const uint64_t to = position + count;
  ForEachMeeting(file, position, to, [&](const Span& span) {
    Leaf& leaf = leaves_[span.range];
    const uint64_t from = std::max(position, span.offset);
    const uint64_t until = std::min(to, span.end);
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
    // For span [100,200), a write of [80,150) hashes 50 bytes from data + 20; one of [150,260)
    // then hashes 50 from data and finishes the digest.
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
  // This drops finished digests too; only a later write from the range's first byte starts one
  // again.
  ForEachMeeting(file, from, to, [&](const Span& span) { Mix(leaves_[span.range]); });
}
