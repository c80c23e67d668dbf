// A view of one archive part file together with its slice of the shared
// index: where each entry lies in the part, how big it is stored and
// decoded, and whether it is block-compressed.
#pragma once

#include <cstdint>
#include <string>

#include "archive/index_entry.h"
#include "platform/file.h"
#include "platform/memory.h"

// An entry's bytes and how many there are. `bytes` is null when the entry
// could not be read or decoded; `size` is 0 then.
struct [[nodiscard]] EntryData {
  ByteBuffer bytes;
  uint32_t size = 0;
  explicit operator bool() const { return bytes != nullptr; }
};

class CMIROFile_BIN_ZD3 : public CFile {
 public:
  CMIROFile_BIN_ZD3();
  ~CMIROFile_BIN_ZD3() override;

  // Opens the part file with the given flags, then loads this part's slice
  // of the index file beside it (opened read-only, exclusively, for the
  // time of the load). False, with the part file closed, when the name is
  // not a part name, the index cannot be opened or has no run for this part.
  // `error`, when given, names the file that could not be opened (the part
  // or the index) and why; it is left as it was for an index with no run.
  [[nodiscard]] bool Open(const wchar_t* fileName, uint32_t openFlags,
            CFileException* error = nullptr) override;

  // Opens the part file and loads its slice for reading only, both files
  // with sharing allowed: for inspecting an installation without ever
  // keeping another program out of it.
  [[nodiscard]] bool OpenReadOnly(const wchar_t* fileName, CFileException* error = nullptr);

  // Entry accessors; the caller keeps the index below m_nEntryCount.
  // Offsets are full 64-bit positions so that no access lands truncated.
  virtual uint64_t GetEntryOffset(uint32_t i);
  virtual uint32_t GetEntryStoredSize(uint32_t i);
  virtual uint32_t GetEntrySize(uint32_t i);
  virtual bool IsEntryCompressed(uint32_t i);

  // The entry's bytes: stored bytes for an uncompressed entry, decoded
  // bytes for a compressed one, with their count. Null bytes when the
  // entry cannot be read or decoded; an empty buffer beyond the part.
  EntryData ReadEntryData(uint32_t i);

  // Makes a compressed entry writable by appending its decoded copy at the
  // end of the part and pointing its index record there. True when the
  // entry was not compressed or has been expanded.
  [[nodiscard]] bool ExpandEntry(uint32_t i);
  // Whether ExpandEntry rewrote index records whose flush is still due.
  bool HasUnflushedIndex() const { return m_bIndexUnflushed; }
  // Makes the index records ExpandEntry rewrote reach stable storage (the
  // index is shared: this covers every view's). Raises when the index
  // cannot be opened or flushed.
  void FlushIndex();

  platform::Array<IndexEntry> m_pEntries;
  uint32_t m_nEntryCount = 0;
  std::wstring m_strIndexPath;
  uint32_t m_nFirstEntry = 0;

 private:
  bool m_bIndexUnflushed = false;
  bool OpenWithIndexFlags(const wchar_t* fileName, uint32_t openFlags, CFileException* error,
                          uint32_t indexFlags);
};
