// Which entries each recorded patch run changed, and which run changed an
// entry last: what names a run to the player.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "archive/index_entry.h"
#include "journal/undo_record.h"

// An entry as the folder's index numbers it: its part, and its place in
// that part's run of index records.
struct RunEntry {
  uint32_t part = 0;
  uint32_t entry = 0;
  bool operator==(const RunEntry&) const = default;
};

// The entries a run saved before it wrote them (every entry it changed is
// one of them), in the order of its saved ranges, each once: a saved index
// record names its entry by its place, a saved part range the entry of
// `index` (the index as it is now) that starts there. A range that fits no
// entry of `index` is left out.
std::vector<RunEntry> EntriesOfRun(const UndoRecord& record, const std::vector<IndexEntry>& index);

// The newest of `records` (oldest first, as the journal holds them) that
// changed `entry`: its position in `records`; nullopt when none did.
std::optional<size_t> LastRunChanging(const std::vector<UndoRecord>& records,
                                      const std::vector<IndexEntry>& index, const RunEntry& entry);
