// Delta groups (payload/patch_format.h): many small delta records behind
// one row of the table, their scripts in one zstd frame. The loader reads
// a group's rows as delta records of its own ("group members", tagged in
// memory only), which the delta decoder runs against their bases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hash/sha256.h"
#include "payload/patch_format.h"
#include "platform/file.h"

struct DeltaGroup {
  Sha256Digest base{};
  Sha256Digest applied{};
  // One record per member, as the run reads it: a delta record tagged as
  // a group member, dataOffset at the group's block.
  std::vector<PatchRecord> members;
};

// Whether the group record `r` (its CRC over the block already proved by
// the caller) holds a block as the format says, every script parsing (or,
// for a group against its bases, as payload/delta_prefix_group.h checks
// it); into `group`. Raises CFileException when the payload reads short.
[[nodiscard]] bool ReadDeltaGroup(CFile& payload, const PatchRecord& r, DeltaGroup& group);

// Whether a record is a group member (never stored in a table), of
// either kind of group.
bool IsDeltaGroupMember(const PatchRecord& record);

// Runs one member's script against its base as it comes in order, handing
// on the result in order; a result byte goes out only once the base has
// been read past it, so the result can be written over its base.
class DeltaScriptRunner {
 public:
  using PieceSink = std::function<void(uint64_t at, const uint8_t* data, uint32_t length)>;
  // For a member that passed the loader; reads its group's frame again
  // from `payload`. Raises CPatchDataException when the group no longer
  // decodes as it did, CFileException when the payload reads short.
  DeltaScriptRunner(CFile& payload, const PatchRecord& member, PieceSink sink);
  ~DeltaScriptRunner();
  // Raises CPatchDataException when more base is given than the member has.
  void Feed(const uint8_t* bytes, size_t length);
  bool Complete() const;

 private:
  void Flush(bool all);

  std::shared_ptr<const std::vector<uint8_t>> content_;
  PieceSink sink_;
  const uint64_t length_;
  size_t at_;          // the next operation in content_
  size_t end_;         // the script's end in content_
  uint32_t kind_ = 0;  // the operation under way, with `left` counts to go
  uint32_t left_ = 0;
  uint64_t fed_ = 0;              // base bytes seen
  uint64_t made_ = 0;             // result bytes made
  uint64_t sent_ = 0;             // result bytes handed on
  std::vector<uint8_t> pending_;  // made, not yet handed on
  CFile& payload_;
};
