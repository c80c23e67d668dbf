// What the patcher would do with each record in a given installation,
// worked out without writing: expansions, the growth of the parts and
// earlier records are tracked in memory so that later records see them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/patch_format.h"
#include "tools/common/game_folder.h"
#include "tools/patch-builder/patch_file.h"

struct RecordReport {
  uint32_t translatedIndex = 0;
  std::vector<std::string> details;  // entry, motion header, size comparison
  std::string outcome;               // the patcher's words for the record
  bool applied = false;
};

class RecordSimulator {
 public:
  RecordSimulator(GameFolder& game, PatchFile& patch) : game_(game), patch_(patch) {}

  // Works out one record, in table order, and remembers its effect.
  RecordReport Simulate(const PatchRecord& record);

 private:
  // An entry as the records before have left it.
  struct EntryState {
    bool compressed = false;
    uint64_t offset = 0;  // where its bytes lie in the part once writable
    uint32_t size = 0;    // bytes the entry occupies once writable
    uint8_t head[12] = {};
    uint32_t headBytes = 0;  // how much of `head` the entry really has
  };

  EntryState& State(uint32_t part, uint32_t index);
  // Expands in memory; false, with the reason in the report, as the
  // patcher's ExpandEntry would fail.
  bool Expand(uint32_t part, uint32_t index, EntryState& state, RecordReport& report);
  void DescribeEntry(uint32_t part, uint32_t index, const EntryState& state,
                     RecordReport& report);
  // The part's length as the run will have left it so far.
  uint64_t& PartLength(uint32_t part);
  // Whether the index file opens the way an expansion opens it.
  bool IndexWritable(uint32_t part);

  GameFolder& game_;
  PatchFile& patch_;
  std::map<std::pair<uint32_t, uint32_t>, EntryState> states_;
  std::map<std::pair<uint32_t, uint32_t>, bool> expanded_;
  std::array<std::optional<uint64_t>, kPartCount> partLengths_;
  std::optional<bool> indexWritable_;
};
