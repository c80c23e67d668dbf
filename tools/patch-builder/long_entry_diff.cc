/*
 * Compares one large entry between two game folders without holding it whole, and yields a problem
 * text, a patch record or nothing. The block layout of both sides is read first; sides of
 * different decoded length lead to a resize record, sides of equal length are walked in step to
 * find the span that changed. A change that stays inside the motion region becomes a short record
 * with its bytes in memory. Other changes become a record that carries a source in place of bytes.
 * That source opens the part files again when it is read, so both folders must still hold the
 * compared data by then.
 */
#include "tools/patch-builder/long_entry_diff.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "archive/motion_locator.h"
#include "hash/sha256.h"
#include "platform/text.h"
#include "tools/common/motion_region.h"
#include "tools/common/tool_error.h"
#include "tools/patch-builder/entry_pieces.h"

namespace {

// Pieces in which both sides are read and compared.
constexpr size_t kComparePiece = size_t{4} << 20;

// An entry that is not compressed decodes to just what is stored, so its stored size serves as the
// decoded length.
uint64_t DecodedLength(CMIROFile_BIN_ZD3& view, uint32_t i) {
  return view.IsEntryCompressed(i) ? view.GetEntrySize(i) : view.GetEntryStoredSize(i);
}

// An entry's decoded bytes in both folders, read on several threads at
// once: each read takes a reader of its own (a file of the part and the
// block it decoded last), made when none is free.
class EntrySource final : public authoring::RecordSource {
 public:
  // Keeps the folders' paths as its own ArchiveFolder objects and shares ownership of the layouts,
  // so the source can outlive the call that compared the entry.
  EntrySource(GameFolder& original, GameFolder& modified, unsigned part,
              std::shared_ptr<const EntryLayout> base, std::shared_ptr<const EntryLayout> data,
              std::string name)
      : folders_{GameFolder::ArchiveFolderAt(original.dir()),
                 GameFolder::ArchiveFolderAt(modified.dir())},
        part_(part),
        layouts_{std::move(base), std::move(data)},
        name_(std::move(name)) {}

  // Borrows a reader for the side, reads outside the lock so that other threads can read
  // meanwhile, and gives the reader back before it reports a failure. A block that decoded during
  // the comparison can still fail here if the file has changed since.
  void Read(bool base, uint64_t at, size_t length, uint8_t* to) override {
    const unsigned side = base ? 0 : 1;
    std::unique_ptr<Reader> reader = Take(side);
    const bool ok = reader->entry.Read(at, length, to);
    Give(side, std::move(reader));
    if (!ok)
      throw ToolError(name_ + " no longer decodes in the " + (base ? "original" : "modified") +
                      " folder");
  }

 private:
  // The file comes before the entry reader because members are built in that order and the entry
  // reader is bound to the file. The file is still closed at that point; Take opens it before the
  // reader is used.
  struct Reader {
    explicit Reader(const EntryLayout& layout) : entry(layout, file) {}
    CFile file;
    EntryReader entry;
  };

  std::unique_ptr<Reader> Take(unsigned side) {
    {
      // The lock covers only the pool and ends with this block, so opening a file below does not
      // hold up other threads.
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_[side].empty()) {
        // The reader given back last goes out first.
        std::unique_ptr<Reader> r = std::move(free_[side].back());
        free_[side].pop_back();
        return r;
      }
    }
    auto r = std::make_unique<Reader>(*layouts_[side]);
    CFileException error;
    if (!folders_[side].Open(part_, r->file, FolderMode::kInspect, &error))
      throw ToolError("cannot open " + WideToUtf8(error.GetErrorMessage()));
    return r;
  }
  void Give(unsigned side, std::unique_ptr<Reader> r) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_[side].push_back(std::move(r));
  }

  ArchiveFolder folders_[2];
  unsigned part_;
  std::shared_ptr<const EntryLayout> layouts_[2];
  std::string name_;
  std::mutex mutex_;
  // Idle readers, index 0 for the original folder and 1 for the modified one. A side's list grows
  // to the largest number of reads that ran on it at once and is kept until the source goes.
  std::vector<std::unique_ptr<Reader>> free_[2];
};

// The SHA-256 of a side's decoded bytes; none when a block does not decode.
std::optional<Sha256Digest> HashOf(const EntryLayout& layout, CFile& file) {
  EntryReader reader(layout, file);
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kComparePiece, layout.length)));
  Sha256 hash;
  // A length of 10 MiB gives a 4 MiB buffer and reads of 4, 4 and 2 MiB. With a length of 0 the
  // buffer is empty, the loop does not run, and the result is the digest of no bytes.
  for (uint64_t at = 0; at < layout.length; at += piece.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), layout.length - at));
    if (!reader.Read(at, n, piece.data())) return std::nullopt;
    hash.Update(piece.data(), n);
  }
  return hash.Finish();
}

}  // namespace

// One long side is enough, since an entry that grew or shrank across the limit must be read in
// pieces on its long side too. A length equal to the limit counts as long.
bool IsLongEntry(CMIROFile_BIN_ZD3& before, CMIROFile_BIN_ZD3& after, uint32_t i) {
  return std::max(DecodedLength(before, i), DecodedLength(after, i)) >=
         authoring::kSourcedRecordLength;
}

std::optional<Compared> CompareLongEntry(GameFolder& original, GameFolder& modified, unsigned part,
                                         uint32_t i, uint32_t shift, const std::string& name) {
  Compared result;
  result.index = i;
  CMIROFile_BIN_ZD3& before = original.Part(part);
  CMIROFile_BIN_ZD3& after = modified.Part(part);
  // Shared, because a sourced record keeps both layouts after this function has returned.
  auto oldLayout = std::make_shared<EntryLayout>();
  auto newLayout = std::make_shared<EntryLayout>();
  const LayoutFound oldFound = ReadEntryLayout(before, i, *oldLayout);
  const LayoutFound newFound = ReadEntryLayout(after, i, *newLayout);
  const std::string originalBroken = name + " does not decode in the original folder";
  const std::string modifiedBroken = name + " does not decode in the modified folder";
  // A broken side is reported before the whole-entry fallback below is considered, so the caller
  // gets None only when neither layout is broken.
  if (oldFound == LayoutFound::kBroken) {
    result.problem = originalBroken;
    return result;
  }
  if (newFound == LayoutFound::kBroken) {
    result.problem = modifiedBroken;
    return result;
  }
  if (oldFound == LayoutFound::kHeldWhole || newFound == LayoutFound::kHeldWhole)
    return std::nullopt;
  const uint64_t oldSize = oldLayout->length, newSize = newLayout->length;
  const bool startsPart = before.GetEntryOffset(i) == 0;
  // The record's index is the entry's index less the caller's shift: entry 120 with a shift of 20
  // is recorded as 100.
  authoring::PayloadRecord record{part, i - shift, PATCH_TYPE_DATA, {}};
  // Turns the record into one read on demand: its own data stays empty, and the length is that of
  // the modified side. The flag tells whether the original bytes may be asked for as well.
  const auto sourced = [&](bool withBase) {
    record.source =
        std::make_shared<EntrySource>(original, modified, part, oldLayout, newLayout, name);
    record.sourceLength = newSize;
    record.sourceHasBase = withBase;
  };
  if (oldSize != newSize) {
    // Both sides must decode, as for entries held whole, before the
    // length change counts.
    const std::optional<Sha256Digest> base = HashOf(*oldLayout, before.file());
    if (!base) {
      result.problem = originalBroken;
      return result;
    }
    // Only the success of the decoding matters here; the digest is dropped. An uncompressed side
    // has no blocks to decode, so it is not read.
    if (newLayout->compressed && !HashOf(*newLayout, after.file())) {
      result.problem = modifiedBroken;
      return result;
    }
    if (newSize == 0)
      result.problem =
          name + " is empty in the modified folder; a record cannot make an entry empty";
    else if (startsPart)
      result.problem = name + " decoded length changed from " + std::to_string(oldSize) + " to " +
                       std::to_string(newSize) +
                       " bytes, which moves an entry, and the "
                       "patcher never moves the first entry of a part";
    // The text is still empty when neither refusal applied, and only then is a resize record made.
    if (!result.problem.empty()) return result;
    record.resize = true;
    // The base digest covers the whole original entry, whose length differs from the new data.
    record.base = *base;
    sourced(false);
    result.record = std::move(record);
    return result;
  }

  // Both sides piece by piece: where they first and last differ, and the
  // base's digest on the way. A block that does not decode on either side
  // is found here, changed or not, as for entries held whole.
  const uint64_t size = oldSize;
  std::vector<uint8_t> a(static_cast<size_t>(std::min<uint64_t>(kComparePiece, size)));
  std::vector<uint8_t> b(a.size());
  EntryReader oldReader(*oldLayout, before.file()), newReader(*newLayout, after.file());
  std::optional<MotionRegion> region;
  Sha256 baseHash;
  // UINT64_MAX stands for "no difference yet"; it cannot be a real offset, as offsets stay below
  // the entry's size.
  uint64_t firstDiff = UINT64_MAX, lastDiff = 0;
  for (uint64_t at = 0; at < size; at += kComparePiece) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kComparePiece, size - at));
    if (!oldReader.Read(at, n, a.data())) {
      result.problem = originalBroken;
      return result;
    }
    if (!newReader.Read(at, n, b.data())) {
      result.problem = modifiedBroken;
      return result;
    }
    baseHash.Update(a.data(), n);
    // The motion region is looked for once, in the original's first piece, and its header length
    // is then used for both sides.
    if (at == 0) region = MotionRegionIn(a.data(), n);
    const auto first = std::mismatch(a.begin(), a.begin() + static_cast<ptrdiff_t>(n), b.begin());
    if (first.first == a.begin() + static_cast<ptrdiff_t>(n)) continue;
    // Set once, by the first piece that differs. If that is the second piece, at 4194304, and its
    // byte 10 differs, the offset is 4194314.
    if (firstDiff == UINT64_MAX) firstDiff = at + static_cast<uint64_t>(first.first - a.begin());
    // Walks back from the end of the piece. It needs no lower bound, because the mismatch found
    // above is certain to stop it. Each later piece that differs overwrites the last offset.
    size_t last = n;
    while (a[last - 1] == b[last - 1]) --last;
    lastDiff = at + last - 1;
  }
  // Equal sides leave both problem and record empty. This comes before the refusals below, so an
  // unchanged entry is not refused for where or how it is stored.
  if (firstDiff == UINT64_MAX) return result;
  // The patcher never moves the first entry of a part, so it can neither
  // expand one stored compressed there nor give one a copy of its own.
  if (startsPart && oldLayout->compressed) {
    result.problem = name +
                     " is stored compressed at the start of its part, where the patcher cannot "
                     "expand it";
    return result;
  }
  if (startsPart && before.SharesStoredBytes(i)) {
    result.problem = name +
                     " starts its part on stored bytes another entry shares, where the patcher "
                     "cannot move it to a copy of its own";
    return result;
  }
  // Both ends of the changed span must lie in the region. With a header of 64 bytes and a region
  // of 33792, the first offset may be no less than 64 and the last no more than 33855. One changed
  // byte outside makes it a data record.
  if (region && firstDiff >= region->headerLength &&
      lastDiff < uint64_t{region->headerLength} + kMotionRegionSize) {
    // A motion record is short: held whole, as any other.
    record.type = PATCH_TYPE_MOTION;
    record.data.resize(kMotionRegionSize);
    record.baseData.resize(kMotionRegionSize);
    // The region is read again, since the piece buffers hold the entry's last piece by now.
    if (!oldReader.Read(region->headerLength, kMotionRegionSize, record.baseData.data()) ||
        !newReader.Read(region->headerLength, kMotionRegionSize, record.data.data())) {
      result.problem = originalBroken;
      return result;
    }
    // For a motion record the base digest covers the region alone, so the digest gathered over the
    // whole entry is not used.
    record.base = Sha256Of(record.baseData.data(), record.baseData.size());
    result.record = std::move(record);
    return result;
  }
  // A data record replaces the whole entry, so its base is the digest of all the original bytes
  // gathered in the loop.
  record.base = baseHash.Finish();
  sourced(true);
  result.record = std::move(record);
  return result;
}
