/*
 * Replays a patch's records against a game folder and reports the outcome of each, writing nothing
 * to the folder. Simulate looks up the entry's state, expands it in memory if it is compressed,
 * and then tests motion header, size and place. Entry states and part lengths are kept between
 * calls, so records must be passed in table order and one simulator must serve the whole run.
 */
#include "tools/patch-builder/record_simulation.h"

#include <algorithm>
#include <cstring>

#include "app/editions.h"
#include "archive/extent.h"
#include "archive/little_endian.h"
#include "archive/motion_locator.h"

namespace {

std::string Bytes(uint64_t n) { return std::to_string(n) + " bytes"; }

// Data appended to a part starts and ends on these boundaries.
constexpr uint64_t kAppendAlignment = 256;
// Rounds up by carrying into the next block and masking off the rest, which needs a power of two:
// 0 stays 0, 1 and 256 give 256, 257 gives 512.
uint64_t AlignUp(uint64_t n) { return (n + kAppendAlignment - 1) & ~(kAppendAlignment - 1); }

}  // namespace

// Asks the file for its length once and then keeps the figure, since later growth exists only in
// memory. It returns a reference so that Expand can enlarge the stored value. `part` must be below
// kPartCount, as the array is indexed without a check.
uint64_t& RecordSimulator::PartLength(uint32_t part) {
  if (!partLengths_[part]) partLengths_[part] = game_.Part(part).GetLength();
  return *partLengths_[part];
}

// One answer serves every part: the first call that gets here supplies the index path, and later
// calls return the stored result.
bool RecordSimulator::IndexWritable(uint32_t part) {
  if (!indexWritable_) {
    // The open an expansion makes, closed at once: read-only files, and
    // files that another program holds, refuse it.
    CFile index;
    indexWritable_ = index.Open(game_.Part(part).m_strIndexPath.c_str(),
                                CFile::modeReadWrite | CFile::shareExclusive);
    index.Abort();
  }
  return *indexWritable_;
}

// Reads an entry from the part the first time it is asked for; later calls return what earlier
// records have made of it. The reference stays good while other entries are added, because
// std::map does not move its elements. For a compressed entry, size and head stay zero until
// Expand fills them.
RecordSimulator::EntryState& RecordSimulator::State(uint32_t part, uint32_t index) {
  const auto key = std::make_pair(part, index);
  if (const auto found = states_.find(key); found != states_.end()) return found->second;
  CMIROFile_BIN_ZD3& view = game_.Part(part);
  EntryState state;
  state.compressed = view.IsEntryCompressed(index);
  state.offset = view.GetEntryOffset(index);
  if (!state.compressed) {
    state.size = view.GetEntryStoredSize(index);
    const uint32_t want = std::min<uint32_t>(state.size, sizeof state.head);
    // An index that lies may put the entry past the end of the part.
    if (LiesWithin(state.offset, want, view.GetLength())) {
      view.Seek(static_cast<int64_t>(state.offset), CFile::begin);
      state.headBytes = view.Read(state.head, want);
    }
  }
  return states_.emplace(key, state).first->second;
}

// Each failure leaves the state compressed, so a later record for the same entry goes through
// these tests again.
bool RecordSimulator::Expand(uint32_t part, uint32_t index, EntryState& state,
                             RecordReport& report) {
  CMIROFile_BIN_ZD3& view = game_.Part(part);
  const std::string stored = "compressed, " + Bytes(view.GetEntryStoredSize(index)) +
                             " stored at offset " + std::to_string(view.GetEntryOffset(index));
  // In the order of the patcher's own tests.
  if (view.GetEntryOffset(index) == 0) {
    report.details.push_back("entry: " + stored +
                             "; the first entry of a part is never expanded");
    return false;
  }
  if (!IndexWritable(part)) {
    report.details.push_back("entry: " + stored +
                             "; LINKDATA.idx cannot be opened for writing with no sharing "
                             "(read-only, or held by another program), so it cannot be expanded");
    return false;
  }
  // The part is brought to a boundary before the entry is decoded.
  uint64_t& length = PartLength(part);
  // `length` refers to the stored part length, so this growth remains even if decoding then fails.
  // For a part of 1000 bytes and a decoded size of 300, the entry goes to 1024 and the part ends
  // at 1536.
  length = AlignUp(length);
  ByteBuffer decoded = view.ReadEntryData(index);
  if (!decoded) {
    report.details.push_back("entry: " + stored + "; it does not decode, so it cannot be expanded");
    return false;
  }
  state.compressed = false;
  state.size = view.GetEntrySize(index);
  state.offset = length;
  length += AlignUp(state.size);
  state.headBytes = std::min<uint32_t>(state.size, sizeof state.head);
  std::memcpy(state.head, decoded.get(), state.headBytes);
  expanded_[{part, index}] = true;
  report.details.push_back("entry: " + stored + "; would be expanded to " + Bytes(state.size) +
                           " at offset " + std::to_string(state.offset));
  return true;
}

// Adds a line only while the report is empty. When Expand has just run for this record it has
// already described the entry, and expanded_ alone could not tell that from an expansion by an
// earlier record.
void RecordSimulator::DescribeEntry(uint32_t part, uint32_t index, const EntryState& state,
                                    RecordReport& report) {
  if (expanded_.count({part, index}) != 0 && report.details.empty()) {
    report.details.push_back("entry: expanded by an earlier record, " + Bytes(state.size));
  } else if (report.details.empty()) {
    report.details.push_back("entry: uncompressed, " + Bytes(state.size) + " at offset " +
                             std::to_string(state.offset));
  }
}

// The first test that fails sets the outcome and returns with `applied` false. An expansion made
// on the way is kept even if the record is then turned down, so later records find the entry
// expanded and the part longer.
RecordReport RecordSimulator::Simulate(const PatchRecord& record) {
  RecordReport report;
  const uint32_t part = record.partNumber;
  const uint32_t index = TranslateEntryIndex(patch_.header.edition, part, record.entryIndex);
  report.translatedIndex = index;
  CMIROFile_BIN_ZD3& view = game_.Part(part);
  const bool inRange = index < view.m_nEntryCount;
  if (!inRange) {
    report.details.push_back("entry: index " + std::to_string(index) + " is beyond " +
                             GameFolder::PartFileName(part) + ", which has " +
                             std::to_string(view.m_nEntryCount) + " entries");
  }
  // Comes before the entry's state is touched, so a record of another type expands nothing.
  if (record.type != PATCH_TYPE_DATA && record.type != PATCH_TYPE_MOTION) {
    report.outcome = "Unsupport data type";
    return report;
  }
  const bool motion = record.type == PATCH_TYPE_MOTION;
  // A lambda, so that the length is taken when the message is built, after any expansion of this
  // record has grown the part.
  auto partLength = [&] {
    return " (" + GameFolder::PartFileName(part) + " has " + Bytes(PartLength(part)) +
           " by then)";
  };

  uint32_t targetSize = 0;
  EntryState* state = nullptr;
  if (inRange) {
    state = &State(part, index);
    if (state->compressed && !Expand(part, index, *state, report)) {
      report.outcome = motion ? "\tCan't expand motion data" : "\tCan't expand data";
      return report;
    }
    DescribeEntry(part, index, *state, report);
    targetSize = state->size;
  }

  if (motion) {
    uint32_t headerLength = 0;
    // The header is only looked for when all 12 bytes of head are filled; a shorter entry, or an
    // index out of range, leaves the length at 0.
    if (state != nullptr && state->headBytes == sizeof state->head)
      headerLength = MotionHeaderLength(state->head);
    if (headerLength == 0) {
      if (inRange) {
        report.details.push_back(state->headBytes == 0 && state->size > 0
                                     ? "motion header: the entry lies past the end of the part" +
                                           partLength()
                                     : "motion header: none at the start of the entry");
      }
      report.outcome = "\tCan't locate motion data";
      return report;
    }
    const uint32_t sections = LoadLe32(state->head);
    const std::string header =
        "motion header: " + std::to_string(sections) + " sections, " + Bytes(headerLength);
    // Added in 64 bits so that a large header length cannot wrap. With a header length of 300 the
    // entry needs 34092 bytes.
    if (headerLength + uint64_t{kMotionRegionSize} > state->size) {
      report.details.push_back(header + ", but the entry is too short for the 33792-byte region");
      report.outcome = "\tCan't locate motion data";
      return report;
    }
    // The header was read from the part, so this sum cannot wrap.
    if (!LiesWithin(state->offset + headerLength, kMotionRegionSize, PartLength(part))) {
      report.details.push_back(header + ", but the region runs past the end of the part" +
                               partLength());
      report.outcome = "\tCan't locate motion data";
      return report;
    }
    report.details.push_back(header + "; region of 33792 bytes behind it");
    // From here on the record is measured against the region, not against the whole entry.
    targetSize = kMotionRegionSize;
  }

  const std::string what = motion ? "region" : "entry";
  if (targetSize != record.dataLength) {
    report.details.push_back("size: " + what + " " + Bytes(targetSize) + ", record " +
                             Bytes(record.dataLength) + ": they differ");
    report.outcome = "Unmatch data length";
    return report;
  }
  report.details.push_back("size: " + what + " " + Bytes(targetSize) + ", record " +
                           Bytes(record.dataLength) + ": equal");
  // Motion records had their place tested above. This test follows the size comparison, so a
  // record failing both reports the length.
  if (!motion && !LiesWithin(state->offset, state->size, PartLength(part))) {
    report.details.push_back("place: the entry runs past the end of the part" + partLength() +
                             ", so nothing is written");
    report.outcome = "\tCan't locate data";
    return report;
  }
  report.outcome = "Done";
  report.applied = true;

  // A data record rewrites the entry's start, which a later motion record reads.
  if (!motion) {
    // The new bytes come from the patch file, at most 12 of them. Offset and size stay as they
    // are, because the lengths were just found equal.
    const uint32_t n = std::min<uint32_t>(record.dataLength, sizeof state->head);
    patch_.file.Seek(record.dataOffset, CFile::begin);
    state->headBytes = patch_.file.Read(state->head, n);
  }
  return report;
}
