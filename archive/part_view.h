// A view of one archive part file together with its slice of the shared
// index: where each entry lies in the part, how big it is stored and
// decoded, and whether it is block-compressed.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_index.h"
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

// The new content of an entry that is relocated to the end of its part.
class EntryContent {
 public:
  virtual ~EntryContent() = default;
  // Writes the content into `part` from `at` on (the file is positioned
  // there; a writer may seek) and returns its length; nullopt when the
  // content cannot be had. Raises on I/O failure.
  virtual std::optional<uint32_t> WriteTo(CFile& part, uint64_t at) = 0;
};

class CMIROFile_BIN_ZD3 {
 public:
  CMIROFile_BIN_ZD3();
  // A view that opens `file`, a CFile of another kind (tests give one that
  // does more on each call).
  explicit CMIROFile_BIN_ZD3(std::unique_ptr<CFile> file);
  ~CMIROFile_BIN_ZD3();
  CMIROFile_BIN_ZD3(const CMIROFile_BIN_ZD3&) = delete;
  CMIROFile_BIN_ZD3& operator=(const CMIROFile_BIN_ZD3&) = delete;

  // Opens the part file with the given flags and takes this part's slice
  // of `index`, which is loaded from the index file beside the part (with
  // the part's flags) unless it is loaded already; the view reads it and
  // stages rewrites in it, so it must outlive the view. False, with the
  // part file closed, when the name is not a part name, the index cannot
  // be opened or has no run for this part. `error`, when given, names the
  // file that could not be opened (the part or the index) and why; it is
  // left as it was for an index with no run.
  [[nodiscard]] bool Open(const wchar_t* fileName, uint32_t openFlags, ArchiveIndex& index,
                          CFileException* error = nullptr);
  // The same with an index of the view's own, read for this view alone and
  // opened as the part is.
  [[nodiscard]] bool Open(const wchar_t* fileName, uint32_t openFlags,
                          CFileException* error = nullptr);

  void Close();
  bool IsOpen() const { return m_file->IsOpen(); }

  // The part file itself.
  CFile& file() { return *m_file; }
  uint64_t GetLength() const { return m_file->GetLength(); }
  ArchiveIndex& index() { return *m_pIndex; }

  uint32_t GetEntryCount() const { return m_nEntryCount; }
  // Position of the part's first record in the index.
  uint32_t GetFirstEntry() const { return m_nFirstEntry; }

  // Entry accessors; the caller keeps `i` below GetEntryCount(). Offsets
  // are full 64-bit positions so that no access lands truncated.
  uint64_t GetEntryOffset(uint32_t i) const { return Entry(i).offset; }
  uint32_t GetEntryStoredSize(uint32_t i) const;
  uint32_t GetEntrySize(uint32_t i) const;
  bool IsEntryCompressed(uint32_t i) const { return Entry(i).compression != 0; }

  // The entry's bytes: stored bytes for an uncompressed entry, decoded
  // bytes for a compressed one, with their count. Null bytes when the
  // entry cannot be read or decoded; an empty buffer beyond the part.
  EntryData ReadEntryData(uint32_t i);

  // Makes a compressed entry writable by appending its decoded copy at the
  // end of the part and staging its index record to point there: readers
  // of the index see the copy at once, the index file once the run
  // commits (after this part is flushed). True when the entry was not
  // compressed or has been expanded; false, with the part as it was, when
  // the index cannot be rewritten or the entry does not decode.
  [[nodiscard]] bool ExpandEntry(uint32_t i);

  // Whether entry i's stored bytes overlap those of another entry of the
  // part (both start on one offset, or one starts inside the other), as
  // the index named them before this view relocated anything: writing
  // into them in place would change the other entry too. Entries without
  // stored bytes, or whose bytes run past the part's end, share nothing.
  // The first call goes through the part's entries in offset order once
  // (sorting them only when the index does not list them so); the rest
  // look up the result.
  bool SharesStoredBytes(uint32_t i);

  // Gives entry i a copy of its stored bytes of its own at the end of the
  // part (as an expansion does with the decoded bytes), so that writing
  // into it leaves the entries it shared them with as they are. False,
  // with the part as it was, when the entry starts the part, its bytes
  // run past the part's end or the index cannot be rewritten.
  [[nodiscard]] bool MoveEntry(uint32_t i);

  // Gives entry i new content from `content`, appended behind the part's
  // end on a 256-byte boundary with zero fill up to the next one, and
  // stages its index record to name it, stored uncompressed: what
  // expanding, moving and resizing an entry are made of. False, with the part as it
  // was, when the entry starts the part (its offset 0 is what marks a
  // part's start in the index), the index was opened read-only, or the
  // content cannot be had.
  [[nodiscard]] bool RelocateEntry(uint32_t i, EntryContent& content);

 private:
  const IndexEntry& Entry(uint32_t i) const {
    assert(i < m_nEntryCount);
    return m_pIndex->Record(m_nFirstEntry + i);
  }
  bool OpenWithIndex(const wchar_t* fileName, uint32_t openFlags, ArchiveIndex& index,
                     CFileException* error);

  std::unique_ptr<CFile> m_file;
  std::unique_ptr<ArchiveIndex> m_pOwnIndex;  // when opened without a shared one
  ArchiveIndex* m_pIndex = nullptr;
  uint32_t m_nEntryCount = 0;
  uint32_t m_nFirstEntry = 0;
  // Per entry, once SharesStoredBytes() first asked; empty until then.
  std::vector<bool> m_shared;
  bool m_sharedKnown = false;
  void FindSharedBytes();
};
