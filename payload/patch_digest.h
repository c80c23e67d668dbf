// A patch's digest: what the undo journal names a patch by, so that
// `--undo PATCH` finds its runs. Two forms, both taken from the patch file
// alone:
//   whole:     one hash over the header, the record table and every
//              record's stored data in table order;
//   by record: one hash over the digest of the header and table, then the
//              digest of each record's stored data in table order (that of
//              no bytes for a record without data).
// The second lets a run take each record's part whenever it reads that
// record's data anyway, in whatever order, and the header and table's part
// before it reads any data at all.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "hash/digest.h"
#include "hash/hasher.h"
#include "payload/patch_format.h"
#include "platform/file.h"

enum class PatchDigestForm : uint8_t { kWhole, kByRecord };

struct PatchDigestKind {
  HashAlgorithm algorithm = HashAlgorithm::kXxh3_128;
  PatchDigestForm form = PatchDigestForm::kWhole;
};

// The digest of the header and record table as stored.
Digest32 PatchTableDigest(HashAlgorithm algorithm, const PatchHeader& header,
                          const PatchRecord* records);

// Takes a patch's digest from its records' data as it is read, in table
// order: Record(r) is the hash that record r's stored data goes into, for
// rising r (records passed over get the digest of no bytes).
class PatchDigester {
 public:
  PatchDigester(PatchDigestKind kind, const PatchHeader& header, const PatchRecord* records);
  Hasher& Record(uint32_t r);
  Digest32 Finish();

 private:
  void EndRecord();

  PatchDigestKind kind_;
  Hasher whole_;                  // the whole form's stream, or the by-record fold
  std::optional<Hasher> record_;  // by record: the one being read
  uint32_t next_ = 0;             // by record: the records folded so far
  uint32_t count_;
};

// The by-record digest of a patch whose records' data is read in any
// order: a record's digest is kept when one reader gave its stored bytes
// whole from the first on; Finish reads and hashes those of the others.
class PatchDataDigests {
 public:
  PatchDataDigests(HashAlgorithm algorithm, const PatchHeader& header, const PatchRecord* records);

  // What a reader of record `r`'s stored bytes hands each piece to, in
  // order from its first byte.
  class Reading {
   public:
    Reading(PatchDataDigests& owner, uint32_t record);
    void Take(const uint8_t* bytes, uint32_t length);

   private:
    PatchDataDigests& owner_;
    uint32_t record_;
    uint64_t seen_ = 0;
    Hasher hash_;
  };
  Reading Read(uint32_t r) { return Reading(*this, r); }
  uint32_t RecordCount() const { return count_; }

  // The digest, reading from `payload` the data of every record no reader
  // gave whole. Raises CFileException when the payload reads short.
  Digest32 Finish(CFile& payload);

 private:
  HashAlgorithm algorithm_;
  Digest32 table_;
  const PatchRecord* records_;
  uint32_t count_;
  std::vector<std::optional<Digest32>> taken_;
};
