#include "app/base_check.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/failure_reasons.h"
#include "app/group_bases.h"
#include "archive/compressed_entry.h"
#include "archive/editions.h"
#include "archive/extent.h"
#include "archive/motion_locator.h"
#include "archive/stored_window.h"
#include "hash/file_range_hash.h"
#include "journal/undo_record.h"
#include "payload/delta_decoder.h"
#include "payload/delta_group.h"
#include "payload/delta_prefix_group.h"
#include "payload/record_check.h"
#include "payload/replacement_reader.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/progress.h"

namespace {

// Hashes the bytes of a decoded entry that the record would replace, as
// they come in order: all of them, or the motion region once the first
// bytes have shown where it starts.
class TargetRange {
 public:
  TargetRange(Sha256& hash, bool motion, uint64_t entrySize, const TargetBytesSink& also)
      : hash_(hash), also_(also), motion_(motion), entrySize_(entrySize) {
    if (!motion_) end_ = entrySize;
  }

  // False once the entry shows it has no motion region.
  bool Feed(uint64_t pos, const uint8_t* bytes, uint32_t length) {
    if (motion_ && end_ == 0) {
      for (uint32_t k = 0; k < length && pos + k < kMotionHeaderBytesRead; ++k)
        header_[pos + k] = bytes[k];
      if (pos + length < kMotionHeaderBytesRead) return true;
      start_ = MotionRegionStart(header_, entrySize_);
      if (start_ == 0) return false;
      end_ = start_ + kMotionRegionSize;
    }
    const uint64_t from = std::max(pos, start_);
    const uint64_t to = std::min(pos + length, end_);
    if (from < to) {
      hash_.Update(bytes + (from - pos), static_cast<size_t>(to - from));
      if (also_) also_(bytes + (from - pos), static_cast<size_t>(to - from));
    }
    return true;
  }

  bool Complete() const { return end_ != 0; }

 private:
  Sha256& hash_;
  const TargetBytesSink& also_;
  const bool motion_;
  const uint64_t entrySize_;
  uint8_t header_[kMotionHeaderBytesRead] = {};
  uint64_t start_ = 0;
  uint64_t end_ = 0;
};

// Decodes a compressed entry of the part block by block into `range`:
// memory holds one window of stored bytes and one decoded block.
class HashingIo final : public CompressedEntryIo {
 public:
  HashingIo(CFile& part, uint64_t entryOffset, uint32_t storedSize, TargetRange& range)
      : stored_(part, entryOffset, storedSize), range_(range) {}

  bool CopyStored(uint64_t pos, uint32_t length, uint8_t* to) override {
    // A request for stored bytes means the previous decoded block is full, so that block is hashed
    // first; a false from there is passed on as a failed read.
    return FeedPending() && stored_.Copy(pos, length, to);
  }

  const uint8_t* StoredBlock(uint64_t pos, uint32_t length) override {
    return FeedPending() ? stored_.Get(pos, length) : nullptr;
  }

  // The decoder fills the block before it asks for anything else.
  uint8_t* DecodedBlock(uint64_t pos, uint32_t length) override {
    if (length > blockCapacity_) {
      block_.reset();
      block_ = platform::Allocate<uint8_t>(length);
      blockCapacity_ = length;
    }
    // Only noted here, because the bytes are not there yet. The buffer is reused, so a request for
    // stored bytes has to come between two decoded blocks for the first to reach the hash.
    pendingPos_ = pos;
    pendingLength_ = length;
    return block_.get();
  }

  // Hands the last block on; false when the entry has no motion region.
  bool FeedPending() {
    const uint32_t length = pendingLength_;
    pendingLength_ = 0;
    if (length == 0 || range_.Feed(pendingPos_, block_.get(), length)) return true;
    noMotion_ = true;
    return false;
  }
  // The decode stopped because the entry has no motion region, not
  // because its bytes do not decode.
  bool NoMotion() const { return noMotion_; }

 private:
  StoredWindow stored_;
  TargetRange& range_;
  ByteBuffer block_;
  uint32_t blockCapacity_ = 0;
  uint64_t pendingPos_ = 0;
  uint32_t pendingLength_ = 0;
  bool noMotion_ = false;
};

// Reads a range of the part in bounded pieces for the hash and `also`.
void HashAndPassOn(CFile& file, uint64_t at, uint32_t length, Sha256& hash,
                   const TargetBytesSink& also) {
  constexpr uint32_t kPiece = 1u << 20;
  const auto buffer = platform::Allocate<uint8_t>(std::max(1u, std::min(length, kPiece)));
  file.Seek(static_cast<int64_t>(at), CFile::begin);
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = std::min(kPiece, length - done);
    file.ReadExactly(buffer.get(), n);
    hash.Update(buffer.get(), n);
    also(buffer.get(), n);
    done += n;
  }
}

// Feeds a delta record's decoder with the target's bytes: a decoder that
// fails is only noted, as the target may not be its base at all.
class DeltaTrial {
 public:
  // `result`, when given, takes the result instead of the trial's own
  // hash (a delta group's results are hashed as one).
  DeltaTrial(CFile& payload, const PatchRecord& record, Sha256* result = nullptr)
      : decoder_(payload, record, [this, result](uint64_t, const uint8_t* data, uint32_t length) {
          (result != nullptr ? *result : result_).Update(data, length);
        }) {}

  TargetBytesSink Sink() {
    return [this](const uint8_t* bytes, size_t length) {
      if (failed_) return;
      try {
        decoder_.Feed(bytes, length);
      } catch (const CPatchDataException&) {
        failed_ = true;
      }
    };
  }

  // Whether the whole result was made and has the digest `applied`.
  bool Gives(const Sha256Digest& applied) {
    return !failed_ && decoder_.Complete() && result_.Finish() == applied;
  }
  // Whether the whole result was made (into the hash given).
  bool Made() const { return !failed_ && decoder_.Complete(); }

 private:
  Sha256 result_;
  DeltaDecoder decoder_;
  bool failed_ = false;
};

}  // namespace

bool HashTargetBytes(CMIROFile_BIN_ZD3& view, uint32_t index, uint32_t type, uint32_t length,
                     Sha256& hash, const TargetBytesSink& also, bool* damaged) {
  if (index >= view.GetEntryCount()) return false;
  const bool motion = type == PATCH_TYPE_MOTION;
  if (!view.IsEntryCompressed(index)) {
    uint64_t offset = view.GetEntryOffset(index);
    uint32_t size = view.GetEntryStoredSize(index);
    if (motion && !LocateMotionBlock(view, index, size, offset)) return false;
    if (size != length || !LiesWithin(offset, size, view.GetLength())) return false;
    if (!also) {
      HashFileRange(hash, view.file(), offset, size);
      return true;
    }
    HashAndPassOn(view.file(), offset, size, hash, also);
    return true;
  }
  const uint32_t decodedSize = view.GetEntrySize(index);
  const uint32_t storedSize = view.GetEntryStoredSize(index);
  const uint64_t offset = view.GetEntryOffset(index);
  if (!motion && decodedSize != length) return false;
  if (motion && length != kMotionRegionSize) return false;
  if (!LiesWithin(offset, storedSize, view.GetLength())) return false;
  TargetRange range(hash, motion, decodedSize, also);
  HashingIo io(view.file(), offset, storedSize, range);
  const bool decoded = DecodeCompressedEntry(io, storedSize, decodedSize);
  if (!decoded && !io.NoMotion() && damaged != nullptr) *damaged = true;
  return decoded && io.FeedPending() && range.Complete();
}

namespace {

// The members [first, end) of one delta group, judged as one: all on
// their base, all holding their results, or neither (each then counted as
// not on its base, or as damaged where its target does not decode).
void CheckDeltaGroup(const LoadedPayload& loaded, PartViews& views, CFile& payload, size_t first,
                     size_t end, BasePreflight& result) {
  const PatchRecord* records = loaded.records.get();
  const std::vector<BaseCheck>& checks = loaded.baseChecks;
  Sha256 found, made;
  bool whole = true, decoded = true;
  std::vector<bool> damagedAt(end - first, false);
  // A group against its bases decodes once all of them are read.
  const bool againstBases = IsDeltaPrefixGroupMember(records[checks[first].record]);
  std::optional<GroupBases> bases;
  if (againstBases) {
    uint64_t total = 0;
    for (size_t k = first; k < end; ++k) total += records[checks[k].record].dataLength;
    bases.emplace(total);
  }
  for (size_t k = first; k < end; ++k) {
    const PatchRecord& r = records[checks[k].record];
    const uint32_t index = TranslateEntryIndex(loaded.header.edition, r.partNumber, r.entryIndex);
    // Once a target is missing the group is not on its base: the rest
    // is only read for damage.
    std::optional<DeltaTrial> trial;
    if (whole && !againstBases) trial.emplace(payload, r, &made);
    Sha256 unused;
    bool damaged = false;
    TargetBytesSink sink = trial ? trial->Sink() : TargetBytesSink();
    if (whole && againstBases) sink = bases->Sink();
    const bool read = HashTargetBytes(views[r.partNumber], index, r.type, r.dataLength,
                                      whole ? found : unused, sink, &damaged);
    damagedAt[k - first] = damaged;
    if (!read) whole = false;
    if (trial && !trial->Made()) decoded = false;
  }
  if (whole && againstBases) {
    platform::Array<uint8_t> results;
    decoded = bases->Decode(payload, records[checks[first].record], results);
    if (decoded) made.Update(results.get(), static_cast<size_t>(bases->length()));
  }
  BaseState state = BaseState::kOther;
  const Sha256Digest digest = found.Finish();
  const BaseCheck& c = checks[first];
  if (whole && digest == c.applied) {
    state = BaseState::kInPlace;
  } else if (whole && digest == c.base) {
    state = BaseState::kBase;
    if ((!decoded || made.Finish() != c.applied) && !result.undecodable)
      result.undecodable = c.record;
  }
  for (size_t k = first; k < end; ++k) {
    const BaseState s = damagedAt[k - first] ? BaseState::kDamaged : state;
    result.states[checks[k].record] = s;
    if (s == BaseState::kInPlace) ++result.inPlace;
    if (s == BaseState::kOther) ++result.other, ++result.otherDelta;
    if (s == BaseState::kDamaged) ++result.damaged;
  }
}

}  // namespace

BasePreflight CheckBases(const LoadedPayload& loaded, PartViews& views, CFile& payload) {
  BasePreflight result;
  if (loaded.baseChecks.empty()) return result;
  const PatchRecord* records = loaded.records.get();
  result.states.assign(loaded.header.recordCount, BaseState::kUnchecked);
  uint64_t total = 0;
  for (const BaseCheck& c : loaded.baseChecks) total += records[c.record].dataLength;
  ProgressTask progress(L"checking the game's data", total);
  uint64_t done = 0;
  const std::vector<BaseCheck>& checks = loaded.baseChecks;
  for (size_t ci = 0; ci < checks.size(); ++ci) {
    const BaseCheck& c = checks[ci];
    progress.Advance(done);
    if (c.group != 0) {
      size_t end = ci;
      while (end < checks.size() && checks[end].group == c.group) ++end;
      CheckDeltaGroup(loaded, views, payload, ci, end, result);
      for (size_t k = ci; k < end; ++k) done += records[checks[k].record].dataLength;
      ci = end - 1;
      continue;
    }
    const PatchRecord& r = records[c.record];
    done += r.dataLength;
    const uint32_t index = TranslateEntryIndex(loaded.header.edition, r.partNumber, r.entryIndex);
    Sha256 hash;
    BaseState state = BaseState::kOther;
    const bool delta = TagOf(r) == RecordTag::kDelta;
    std::optional<DeltaTrial> trial;
    if (delta) trial.emplace(payload, r);
    // A resize record replaces the entry at whatever length it has.
    CMIROFile_BIN_ZD3& view = views[r.partNumber];
    uint32_t length = r.dataLength;
    if (ResizesEntry(r) && index < view.GetEntryCount())
      length =
          view.IsEntryCompressed(index) ? view.GetEntrySize(index) : view.GetEntryStoredSize(index);
    bool damaged = false;
    if (!HashTargetBytes(view, index, r.type, length, hash,
                         trial ? trial->Sink() : TargetBytesSink(), &damaged)) {
      if (damaged) state = BaseState::kDamaged;
    } else {
      const Sha256Digest found = hash.Finish();
      // A record that writes what is there already needs no write.
      if (found == c.applied) {
        state = BaseState::kInPlace;
      } else if (found == c.base) {
        state = BaseState::kBase;
        // Its base is there, and still the delta does not make what the
        // patch says it writes.
        if (trial && !trial->Gives(c.applied) && !result.undecodable) result.undecodable = c.record;
      }
    }
    result.states[c.record] = state;
    if (state == BaseState::kInPlace) ++result.inPlace;
    if (state == BaseState::kOther) ++result.other;
    if (state == BaseState::kDamaged) ++result.damaged;
    if (state == BaseState::kOther && delta) ++result.otherDelta;
  }
  return result;
}

StopReason UndecodableDelta(const BasePreflight& checks) {
  return Stop(StopKind::kPayloadDamaged, {},
              L"record " + std::to_wstring(checks.undecodable.value_or(0)) +
                  L" holds a change that does not make what the patch says it writes from the "
                  L"data it was made for, which this game holds: the patch is damaged or was "
                  L"built wrong; nothing was written. Get the patch again.");
}

void ReportBaseRefusal(const LoadedPayload& loaded, PartViews& views, const BasePreflight& checks,
                       const std::vector<RecordedRun>& runs, std::vector<RecordTrace>* trace) {
  const PatchRecord* records = loaded.records.get();
  std::wstring first, firstDamaged, firstGrouped;
  // The recorded runs that last changed a refused target, newest first.
  std::vector<const RecordedRun*> blockers;
  uint32_t unrecorded = 0;
  // Members of a refused group that no recorded run changed: the group is
  // judged as one, so each may still hold its own base.
  uint32_t grouped = 0;
  for (uint32_t i = 0; i < loaded.header.recordCount; ++i) {
    const PatchRecord& r = records[i];
    if (r.dataLength == 0) continue;
    const BaseState state = checks.states[i];
    const uint32_t index = TranslateEntryIndex(loaded.header.edition, r.partNumber, r.entryIndex);
    CMIROFile_BIN_ZD3& view = views[r.partNumber];
    const bool refused = state == BaseState::kOther || state == BaseState::kDamaged;
    const RecordedRun* by =
        state == BaseState::kOther ? LastRunThatChanged(runs, view, r.partNumber, index) : nullptr;
    const bool unknownMember = state == BaseState::kOther && by == nullptr && IsDeltaGroupMember(r);
    if (refused) {
      ConsolePrintf(L"Processing patch %s-%d: %s\n", kPartNames[r.partNumber],
                    static_cast<int>(index), RecordOutcomeText(RecordOutcome::kNotTheBase));
      std::wstring& named = state == BaseState::kDamaged ? firstDamaged
                            : unknownMember              ? firstGrouped
                                                         : first;
      if (named.empty())
        named = std::wstring(kPartNames[r.partNumber]) + kPartFileExtension + L" entry " +
                std::to_wstring(index);
    }
    if (unknownMember)
      ++grouped;
    else if (state == BaseState::kOther && by == nullptr)
      ++unrecorded;
    else if (by != nullptr && std::find(blockers.begin(), blockers.end(), by) == blockers.end())
      blockers.push_back(by);
    if (trace == nullptr) continue;
    RecordTrace met;
    met.number = i;
    met.record = r;
    NoteEntry(met, view, index);
    met.base = state;
    met.outcome = refused ? RecordOutcome::kNotTheBase : RecordOutcome::kNoLine;
    met.entry = DecideEntryState(met, false);
    trace->push_back(met);
  }
  ConsolePrintf(L"%s", kNotTheBaseMessage);
  // Damaged data is no other patch's doing, and --force cannot write there.
  if (checks.damaged > 0) ExplainDamagedTargets(firstDamaged, checks.damaged);
  std::sort(blockers.begin(), blockers.end(),
            [](const RecordedRun* a, const RecordedRun* b) { return a->number > b->number; });
  const uint32_t known = checks.other - grouped;
  if (known > 0)
    ExplainNotTheBase(first, known, blockers, unrecorded, loaded.metadata.title,
                      checks.otherDelta < checks.other);
  if (grouped > 0) ExplainRefusedGroup(firstGrouped, grouped, known + checks.damaged > 0);
  if (checks.otherDelta > 0)
    ConsoleExplain(std::to_wstring(checks.otherDelta) +
                   (checks.otherDelta == 1 ? L" of them is" : L" of them are") +
                   L" stored as the change from the data this patch was made for: without that "
                   L"data there is nothing to apply the change to, so --force cannot apply " +
                   (checks.otherDelta == 1 ? L"it." : L"them."));
}
