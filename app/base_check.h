// The base checks of a patch run: after recovery and before the journal
// record, every target of a record that carries a base check is read once
// (decoded when stored compressed) and compared with what the patch was
// made for and with what it writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/base_state.h"
#include "app/part_opening.h"
#include "app/record_application.h"
#include "app/recorded_runs.h"
#include "app/stop_reason.h"
#include "hash/sha256.h"
#include "payload/payload_loader.h"

struct UndoRecord;

struct [[nodiscard]] BasePreflight {
  std::vector<BaseState> states;  // one per record of the table
  uint32_t inPlace = 0;
  uint32_t other = 0;       // kOther
  uint32_t damaged = 0;     // kDamaged
  uint32_t otherDelta = 0;  // of `other`, delta records: --force cannot apply them
  // A delta record on its base that does not make what its base check
  // says it writes: the patch data is wrong, the run is refused.
  std::optional<uint32_t> undecodable;
  const BaseState* get() const { return states.empty() ? nullptr : states.data(); }
};

// Reads the target of every record that `loaded` has a base check for. A
// delta record is decoded from `payload` against its target as it is read:
// on its base, its result must be what the base check says it writes, or
// the patch data is damaged (`undecodable`). Raises CFileException when a part cannot be read as
// far as its index says it can.
BasePreflight CheckBases(const LoadedPayload& loaded, PartViews& views, CFile& payload);

// Feeds `hash` the bytes record `type` of `length` bytes would replace at
// entry `index` of `view`: the entry's decoded bytes, or its motion
// region, read in bounded pieces. False (the hash then unusable) when the
// target is not there or is not `length` bytes long. `also`, when given,
// sees the same bytes in order; `damaged`, when given, is set when the
// reason is a compressed entry that does not decode.
using TargetBytesSink = std::function<void(const uint8_t* bytes, size_t length)>;
bool HashTargetBytes(CMIROFile_BIN_ZD3& view, uint32_t index, uint32_t type, uint32_t length,
                     Sha256& hash, const TargetBytesSink& also = {}, bool* damaged = nullptr);

// For a run the checks refuse: the line of each record that is not on the
// data the patch was made for (or on damaged data), the run's last line and the reason on
// standard error, naming the recorded runs (of `runs`, oldest first) that
// last changed those targets. With `trace`, every record with
// data adds what it found.
void ReportBaseRefusal(const LoadedPayload& loaded, PartViews& views, const BasePreflight& checks,
                       const std::vector<RecordedRun>& runs, std::vector<RecordTrace>* trace);

// For a run whose delta record `checks.undecodable` does not decode on its
// base: "Invalid patch data", with the reason for standard error.
StopReason UndecodableDelta(const BasePreflight& checks);

// The last line of a refused run.
inline constexpr wchar_t kNotTheBaseMessage[] =
    L"Nothing was changed: the game's data is not what this patch was made for\n";
