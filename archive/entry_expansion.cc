#include <algorithm>
#include <cstring>

#include "archive/compressed_entry.h"
#include "archive/extent.h"
#include "archive/part_view.h"
#include "archive/stored_window.h"
#include "platform/progress.h"

namespace {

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

// The decoded bytes of a compressed entry, as its new content.
class DecodedContent final : public EntryContent {
 public:
  DecodedContent(uint64_t entryOffset, uint32_t storedSize, uint32_t decodedSize)
      : entryOffset_(entryOffset), storedSize_(storedSize), decodedSize_(decodedSize) {}
  // Block by block as they are decoded.
  std::optional<uint32_t> WriteTo(CFile& part, uint64_t at) override {
    ExpansionIo io(part, entryOffset_, storedSize_, decodedSize_, at);
    if (!DecodeCompressedEntry(io, storedSize_, decodedSize_)) return std::nullopt;
    io.WriteRun();
    return decodedSize_;
  }

 private:
  const uint64_t entryOffset_;
  const uint32_t storedSize_;
  const uint32_t decodedSize_;
};

}  // namespace

bool CMIROFile_BIN_ZD3::ExpandEntry(uint32_t i) {
  if (i >= m_nEntryCount) return false;
  if (!IsEntryCompressed(i)) return true;
  // Stored bytes that run past the end of the part cannot be read whole.
  const uint32_t storedSize = GetEntryStoredSize(i);
  const uint64_t entryOffset = GetEntryOffset(i);
  if (storedSize > 0 && !LiesWithin(entryOffset, storedSize, m_file->GetLength())) return false;
  // An entry that cannot be decoded leaves the part as it was.
  DecodedContent decoded(entryOffset, storedSize, GetEntrySize(i));
  return RelocateEntry(i, decoded);
}
