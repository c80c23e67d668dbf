// The archive's shared index file, read once and held for the time of a
// run: every part view takes its slice from here, and every record that
// a run rewrites goes through here.
//
// Rewrites are grouped: Stage() changes a record in memory (later readers
// see it at once) and CommitPending() writes every staged record and
// flushes the index once. The caller commits only after the parts that
// hold what the staged records name are on the disk, so the index on the
// disk never names a copy that is not.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/index_entry.h"
#include "archive/index_slice.h"
#include "hash/digest.h"
#include "platform/file.h"
#include "platform/memory.h"

class ArchiveIndex {
 public:
  ArchiveIndex();
  ~ArchiveIndex();
  ArchiveIndex(const ArchiveIndex&) = delete;
  ArchiveIndex& operator=(const ArchiveIndex&) = delete;

  // Opens the index file with `openFlags` and reads every record. When
  // writing is asked for and the file may only be read, it is opened for
  // reading: a run that needs no rewrite still works, and Stage() refuses.
  // False, with `error` filled when given, when the file cannot be opened;
  // false when it is 4 GiB or longer. The file stays open (and locked, as
  // its sharing says) until Close().
  [[nodiscard]] bool Load(const std::wstring& path, uint32_t openFlags,
                          CFileException* error = nullptr);
  // An index held in memory only, whose every part is `slice` of
  // `records`: for exercising a view on records no file holds. Read-only.
  void UseRecords(std::vector<IndexEntry> records, IndexSlice slice);
  void Close();
  bool IsLoaded() const { return loaded_; }
  bool IsWritable() const { return writable_; }
  // Why the index was opened for reading only, when writing was asked for:
  // the system's answer to that open.
  const CFileException& WriteRefusal() const { return writeRefusal_; }

  const std::wstring& path() const { return path_; }
  // The open file, for reading its bytes as they are on the disk (the
  // journal saves and proves ranges of it). Staged records are not there.
  CFile& file() { return file_; }

  uint32_t RecordCount() const { return count_; }
  // Part `part`'s run of records; nullopt when the index has fewer runs.
  std::optional<IndexSlice> SliceOf(unsigned part) const;
  // A record as a reader sees it: staged when a rewrite is pending. A
  // record past a part start with compression set and size 0 reads as
  // stored uncompressed. The caller keeps `position` below RecordCount().
  const IndexEntry& Record(uint32_t position) const {
    assert(position < count_);
    return records_[position];
  }

  // Replaces a record in memory until CommitPending(). False, with nothing
  // changed, when the index was opened read-only.
  [[nodiscard]] bool Stage(uint32_t position, const IndexEntry& record);
  bool HasPending() const { return !pending_.empty(); }
  // Writes each staged record in place, one positioned 32-byte write that
  // the disk takes whole or not at all, then flushes the index. Raises
  // CFileException on failure; records not yet written stay pending.
  void CommitPending();

  // The `algorithm` digest of the file's bytes. The XXH3-128 one is taken
  // as the file is read, until a commit changes the bytes; any other is
  // read again.
  Digest32 FileHash(HashAlgorithm algorithm);

 private:
  std::wstring path_;
  CFile file_;
  bool loaded_ = false;
  bool writable_ = false;
  CFileException writeRefusal_;
  // As read, not zeroed first: a large index is loaded on every run.
  platform::Array<IndexEntry> records_;
  uint32_t count_ = 0;
  std::optional<IndexSlice> slices_[4];
  std::vector<bool> staged_;       // per record: in pending_
  std::vector<uint32_t> pending_;  // positions, in staging order
  Digest32 fileHash_{};            // XXH3-128, of the bytes as read
  bool hashStale_ = false;
};
