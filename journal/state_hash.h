// The state hash of an archive as an undo record sees it: the five files'
// lengths, the bytes of every saved range as the files hold them now, and
// every byte beyond a file's length before the run. A record keeps it for
// the archive as its run left the archive (the after-hash); computed from
// the record alone it says what the archive was before the run.
//
// Format 2 hashes all of that in one SHA-256 stream: the lengths (8 bytes
// each), then for each saved range the count of its bytes the file holds
// (8 bytes) and those bytes, then each file's bytes beyond its old length.
//
// Format 3 hashes each piece on its own first, so that a piece whose bytes
// were seen as they were written needs no second read: XXH3-128 over the
// lengths, then for each saved range its held count and the digest of its
// held bytes, then for each of the five files the count of bytes beyond
// its old length (0 when it did not grow) and their digest. Digests are
// the 32-byte fields of JournalHash. Format 4 is format 3 with the bytes
// beyond a file's old length hashed in chunks (tail_hash.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "archive/archive_range.h"
#include "journal/journal_format.h"
#include "journal/tail_hash.h"
#include "journal/undo_record.h"

class StateHasher {
 public:
  StateHasher(uint32_t version, const std::array<uint64_t, kArchiveFileCount>& lengths);

  // One saved range: `held` bytes given in order between BeginRange and
  // EndRange, or (format 3) their digest at once.
  void BeginRange(uint64_t held);
  void RangeBytes(const uint8_t* data, size_t length);
  void EndRange();
  void RangeDigest(uint64_t held, const JournalDigest& digest);

  // The bytes beyond a file's old length, files in order; files not given
  // did not grow.
  void BeginTail(unsigned file, uint64_t length);
  void TailBytes(const uint8_t* data, size_t length);
  void EndTail();
  // Format 3 on: a file's growth by its digest at once (TailHash).
  void TailDigest(unsigned file, uint64_t length, const JournalDigest& digest);

  JournalDigest Finish();

  // Format 3: the digest of each saved range, in the order given.
  const std::vector<JournalDigest>& rangeDigests() const { return rangeDigests_; }
  // Format 3: keeps a copy of the bytes given of each range marked in
  // `keep` (by its place in the order given), for the write tap.
  void KeepBytes(std::vector<bool> keep) { keep_ = std::move(keep); }
  std::vector<std::vector<uint8_t>> TakeKeptBytes() { return std::move(kept_); }

 private:
  void TailsUpTo(unsigned file);
  bool pieces_;  // format 3 on
  uint32_t version_;
  JournalHash top_;
  std::optional<JournalHash> piece_;
  std::optional<TailHash> tail_;
  std::vector<JournalDigest> rangeDigests_;
  std::vector<bool> keep_;
  std::vector<std::vector<uint8_t>> kept_;
  std::vector<uint8_t>* keeping_ = nullptr;
  unsigned nextTail_ = 0;
};

// The after-hash the archive has when it is exactly as it was before the
// record's run, computed from the record alone.
JournalDigest StateHashBefore(const UndoRecord& record);

// Format 3: what is known of the archive's bytes as the files hold them
// now without reading them.
class KnownDigests {
 public:
  virtual ~KnownDigests() = default;
  // The digest of a saved range's bytes; null when not known.
  virtual const JournalDigest* DigestOf(size_t range) const = 0;
  // The hash of the bytes file `file` (now `length` bytes long) grew by,
  // fed its first `held` bytes; the rest are read, and so are the chunks
  // it forgets. Null when nothing is known.
  struct Tail {
    TailHash hash{undo_layout::kFormatVersionXxh128};
    uint64_t held = 0;
  };
  virtual std::unique_ptr<Tail> TailOf(unsigned file, uint64_t length) const = 0;
};

// The state hash (state_hash.h) of the archive as it is now, in the
// shape's format: the after-hash of a finished run. Reads every saved
// range and every byte beyond a file's old length that `known` (format 3)
// does not tell.
JournalDigest ArchiveStateHash(const RecordShape& shape, const ArchiveFileSet& files,
                               const KnownDigests* known = nullptr);
inline JournalDigest ArchiveStateHash(const UndoRecord& record, const ArchiveFileSet& files) {
  return ArchiveStateHash(ShapeOf(record), files);
}
