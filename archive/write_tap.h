// Follows a run's writes to the archive's five files, so that the
// after-hash (format 3, state_hash.h) of every saved range that the run
// wrote whole, front to back, comes from its bytes as they went out
// instead of a second read; a range the run never touched keeps the digest
// of its saved bytes. Any other write to a range (a part of it, out of
// order, a failed write, a cut) leaves it to be read back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "archive/undo_record.h"
#include "archive/undo_rollback.h"

class WriteTap final : public RangeDigestSource {
 public:
  // `saved`: the digest of each saved range's bytes as saved
  // (StateHasher::rangeDigests), in the shape's order.
  WriteTap(const RecordShape& shape, std::vector<JournalDigest> saved);
  ~WriteTap() override;
  WriteTap(const WriteTap&) = delete;
  WriteTap& operator=(const WriteTap&) = delete;

  // Watches the files from now on, until Stop (or the tap's end).
  void Watch(const ArchiveFileSet& files);
  void Stop();

  const JournalDigest* DigestOf(size_t range) const override;

 private:
  class FileTap;
  struct Span {
    uint64_t offset = 0;
    uint64_t end = 0;
    size_t range = 0;
  };
  struct Leaf {
    enum class State { kAsSaved, kWriting, kWritten, kMixed };
    State state = State::kAsSaved;
    uint64_t cursor = 0;  // kWriting: the bytes before it are hashed
    std::unique_ptr<JournalHash> hash;
    JournalDigest digest{};  // kAsSaved, kWritten
  };

  // Calls `touch(span)` for every span of `file` that meets [from, to).
  template <typename Touch>
  void ForEachMeeting(unsigned file, uint64_t from, uint64_t to, Touch touch);
  void Wrote(unsigned file, uint64_t position, const uint8_t* data, uint32_t count);
  void Spoil(unsigned file, uint64_t from, uint64_t to);
  static void Mix(Leaf& leaf);

  std::vector<Leaf> leaves_;
  // Per file: the spans sorted by offset, and the largest end up to each.
  std::array<std::vector<Span>, kArchiveFileCount> spans_;
  std::array<std::vector<uint64_t>, kArchiveFileCount> reach_;
  std::array<std::unique_ptr<FileTap>, kArchiveFileCount> taps_;
  ArchiveFileSet files_{};
};
