// Follows a run's writes to the archive's five files, so that the
// after-hash (format 3, state_hash.h) comes from the bytes as they went
// out instead of a second read.
//
// A saved range the run wrote whole, front to back, gets the digest of
// those writes; one it never touched keeps the digest of its saved bytes.
// A range whose saved bytes the tap was given (one a record writes in
// part: a motion region inside its entry) takes every write into its copy
// of them. Any other write to a range (a part of it, out of order, a
// failed write, a cut) leaves it to be read back.
//
// The bytes a file grew by are hashed in order as they are appended, the
// last MiB of them (kHeldBytes) held back unhashed: a write into those
// (a record written into its expansion's copy, anywhere in it; a copy
// overwritten again after a later one; a cut) changes the held bytes, and
// costs no read. A write into bytes hashed already takes the hash back to
// where it stood at that byte when a recent write started there (a copy
// larger than the held bytes, overwritten from its first byte by its
// record). Zeros written for alignment or left by a gap are remembered,
// so that a gap they fill needs no read. What the tap cannot follow (a
// write into hashed bytes at no remembered start, a gap of unknown bytes,
// a cut into hashed bytes) leaves, in format 3, the rest of that file's
// growth to be read back; from format 4 on, whose growth is hashed in
// chunks, only the chunks it meets. A failed write leaves the rest of the
// growth to be read back in any format.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "journal/tail_hash.h"
#include "journal/undo_record.h"
#include "journal/undo_rollback.h"
#include "platform/memory.h"

class WriteTap final : public KnownDigests {
 public:
  // The most of the bytes a file grew by that are held unhashed.
  static constexpr uint64_t kHeldBytes = uint64_t{1} << 20;

  // `saved`: the digest of each saved range's bytes as saved
  // (StateHasher::rangeDigests), in the shape's order; `bytes`: the saved
  // bytes of some of them, the same order (StateHasher::TakeKeptBytes;
  // empty for the others).
  WriteTap(const RecordShape& shape, std::vector<JournalDigest> saved,
           std::vector<std::vector<uint8_t>> bytes = {});
  ~WriteTap() override;
  WriteTap(const WriteTap&) = delete;
  WriteTap& operator=(const WriteTap&) = delete;

  // Watches the files from now on, until Stop (or the tap's end).
  void Watch(const ArchiveFileSet& files);
  void Stop();

  const JournalDigest* DigestOf(size_t range) const override;
  std::unique_ptr<KnownDigests::Tail> TailOf(unsigned file, uint64_t length) const override;

 private:
  class FileTap;
  struct Span {
    uint64_t offset = 0;
    uint64_t end = 0;
    size_t range = 0;
  };
  struct Leaf {
    enum class State { kAsSaved, kWriting, kWritten, kMixed, kCopy };
    State state = State::kAsSaved;
    uint64_t cursor = 0;  // kWriting: the bytes before it are hashed
    std::unique_ptr<JournalHash> hash;
    mutable JournalDigest digest{};  // kAsSaved, kWritten; kCopy once asked for
    std::vector<uint8_t> copy;       // kCopy: the range's bytes as written
  };

  // Calls `touch(span)` for every span of `file` that meets [from, to).
  template <typename Touch>
  void ForEachMeeting(unsigned file, uint64_t from, uint64_t to, Touch touch);
  // The last bytes a file grew by, in a ring of kHeldBytes made at the
  // first: no byte is moved or zeroed once in.
  class Held {
   public:
    uint64_t size() const { return size_; }
    // Hands the held bytes [from, from + count) to `take`, in at most two pieces.
    template <typename Take>
    void Each(uint64_t from, uint64_t count, Take take) const;
    // Puts `count` bytes at `at` (at most size(); the end at most kHeldBytes).
    void Put(uint64_t at, const uint8_t* data, uint64_t count);
    void Drop(uint64_t count);     // from the front
    void Truncate(uint64_t size);  // at the back
    void Clear() { head_ = size_ = 0; }

   private:
    platform::Array<uint8_t> ring_;
    uint64_t head_ = 0;
    uint64_t size_ = 0;
  };

  // The bytes beyond a file's old length, hashed or held as far as they
  // are known.
  struct Tail {
    uint64_t start = 0;   // the old length
    uint64_t hashed = 0;  // the bytes from start to here are in `hash`
    uint32_t version = undo_layout::kFormatVersionXxh128;
    TailHash hash{undo_layout::kFormatVersionXxh128};
    // The bytes from `hashed` on, as written, not hashed yet.
    Held held;
    // Where recent writes into the held bytes started: a mark is taken
    // there when they are hashed.
    std::vector<uint64_t> starts;
    // The hash as it stood at the start of recent writes, oldest first.
    std::vector<TailHash::Mark> marks;
    uint64_t lastStart = 0, lastCount = 0;  // the last write's place
    // Extents known to hold zeros now, start to end, beyond `hashed` or
    // below it where a rewind may need them again.
    std::map<uint64_t, uint64_t> zeros;
    uint64_t end = 0;   // the file's length as the writes left it
    bool lost = false;  // the writes no longer tell the bytes
  };

  void Wrote(unsigned file, uint64_t position, const uint8_t* data, uint32_t count);
  void WroteRanges(unsigned file, uint64_t position, const uint8_t* data, uint32_t count);
  void WroteTail(Tail& tail, uint64_t position, const uint8_t* data, uint64_t count);
  void Resized(unsigned file, uint64_t length);
  // Takes the hash back to where it stood at `position`, a start of the
  // grown bytes or of a recent write, dropping the held bytes; false (the
  // rest lost) when it cannot.
  static bool GoBackTo(Tail& tail, uint64_t position);
  // Whether the hash can go back to `position` so.
  static bool CanGoBackTo(const Tail& tail, uint64_t position);
  // In chunks: a write of [position, to) into bytes hashed already, at no
  // write start: the chunks it meets are read back, the rest is followed.
  static void WroteIntoHashed(Tail& tail, uint64_t position, const uint8_t* data, uint64_t count);
  // Hashes the first `count` held bytes, marking the write starts among them.
  static void Settle(Tail& tail, uint64_t count);
  // Holds `count` bytes written at `position`, which lies in the held bytes
  // or right behind them, hashing the oldest to make room.
  static void Hold(Tail& tail, uint64_t position, const uint8_t* data, uint64_t count);
  void Spoil(unsigned file, uint64_t from, uint64_t to);
  void MixRanges(unsigned file, uint64_t from, uint64_t to);
  static void Mix(Leaf& leaf);

  std::vector<Leaf> leaves_;
  // Per file: the spans sorted by offset, and the largest end up to each.
  std::array<std::vector<Span>, kArchiveFileCount> spans_;
  std::array<std::vector<uint64_t>, kArchiveFileCount> reach_;
  std::array<std::unique_ptr<FileTap>, kArchiveFileCount> taps_;
  std::array<Tail, kArchiveFileCount> tails_;
  ArchiveFileSet files_{};
};
