#include <algorithm>
#include <cstring>

#include "archive/compressed_entry.h"
#include "archive/extent.h"
#include "archive/part_view.h"
#include "archive/stored_window.h"
#include "platform/progress.h"

namespace {

// Zero fill for the 256-byte alignment of data appended to a part.
constexpr uint32_t kAppendAlignment = 256;
constexpr uint8_t kPadding[kAppendAlignment] = {};

void PadToAlignment(CFile& file, uint64_t length) {
  const uint32_t rest = static_cast<uint32_t>(length % kAppendAlignment);
  if (rest != 0) file.Write(kPadding, kAppendAlignment - rest);
}

// Decodes an entry of the part into the part itself, behind its end:
// memory holds one window of stored bytes and one run of decoded blocks,
// whatever the entry's size.
class ExpansionIo final : public CompressedEntryIo {
 public:
  ExpansionIo(CFile& part, uint64_t entryOffset, uint32_t storedSize, uint32_t decodedSize,
              uint64_t copyOffset)
      : part_(part),
        entryOffset_(entryOffset),
        storedSize_(storedSize),
        decodedSize_(decodedSize),
        copyOffset_(copyOffset) {}

  bool CopyStored(uint64_t pos, uint32_t length, uint8_t* to) override {
    return stored_.Copy(pos, length, to);
  }

  const uint8_t* StoredBlock(uint64_t pos, uint32_t length) override {
    return stored_.Get(pos, length);
  }

  // Blocks come in order, each right behind the one before.
  uint8_t* DecodedBlock(uint64_t, uint32_t length) override {
    if (runLength_ + length > runCapacity_) {
      WriteRun();
      if (length > runCapacity_) {
        run_.reset();
        // A run is one I/O chunk, or one block where a block is larger.
        const uint32_t capacity = std::max(length, std::min(CFile::kIoChunk, decodedSize_));
        run_ = platform::Allocate<uint8_t>(capacity);
        runCapacity_ = capacity;
      }
    }
    uint8_t* at = run_.get() + runLength_;
    runLength_ += length;
    return at;
  }

  // Writes the decoded blocks not yet written; the file position is then
  // right behind them.
  void WriteRun() {
    if (runLength_ == 0) return;
    part_.Seek(static_cast<int64_t>(copyOffset_ + written_), CFile::begin);
    part_.Write(run_.get(), runLength_);
    written_ += runLength_;
    runLength_ = 0;
    progress_.Advance(written_);
  }

  uint64_t Written() const { return written_; }

 private:
  CFile& part_;
  const uint64_t entryOffset_;
  const uint32_t storedSize_;
  const uint32_t decodedSize_;
  const uint64_t copyOffset_;
  // A large entry takes seconds: a person at a terminal sees how far.
  ProgressTask progress_{L"expanding", decodedSize_};
  StoredWindow stored_{part_, entryOffset_, storedSize_};
  ByteBuffer run_;
  uint32_t runCapacity_ = 0;
  uint32_t runLength_ = 0;
  uint64_t written_ = 0;
};

}  // namespace

bool CMIROFile_BIN_ZD3::ExpandEntry(uint32_t i) {
  if (i >= m_nEntryCount) return false;
  if (!IsEntryCompressed(i)) return true;
  // A part start keeps offset 0, or the index would no longer load.
  if (GetEntryOffset(i) == 0) return false;
  // Without a rewritable index the copy would be one the game never
  // reads: make sure the record can be rewritten before the part grows.
  if (!m_pIndex->IsWritable()) return false;

  const uint32_t decodedSize = GetEntrySize(i);
  CFile& part = *m_file;
  const uint64_t length = part.GetLength();
  const uint64_t newOffset = (length + kAppendAlignment - 1) & ~uint64_t{kAppendAlignment - 1};

  // Stored bytes that run past the end of the part cannot be read whole.
  const uint32_t storedSize = GetEntryStoredSize(i);
  const uint64_t entryOffset = GetEntryOffset(i);
  if (storedSize > 0 && !LiesWithin(entryOffset, storedSize, length)) return false;

  part.Seek(static_cast<int64_t>(length), CFile::begin);
  PadToAlignment(part, length);
  // The copy goes exactly where the new record will point, wherever the
  // end of the file is by now, block by block as they are decoded.
  bool decoded = false;
  uint64_t written = 0;
  {
    ExpansionIo io(part, entryOffset, storedSize, decodedSize, newOffset);
    decoded = DecodeCompressedEntry(io, storedSize, decodedSize);
    if (decoded) io.WriteRun();
    written = io.Written();
  }
  if (!decoded) {
    // An entry that cannot be decoded leaves the part as it was, however
    // many of its blocks had been written.
    if (newOffset != length || written > 0) part.SetLength(length);
    return false;
  }
  PadToAlignment(part, decodedSize);

  IndexEntry expanded = Entry(i);
  expanded.offset = newOffset;
  expanded.size = decodedSize;
  expanded.storedSize = decodedSize;
  expanded.compression = 0;
  // The record reaches the index file only when the run commits, after
  // the part (and so this copy) was flushed: the index on the disk names
  // either the original or a complete copy.
  return m_pIndex->Stage(m_nFirstEntry + i, expanded);
}
