// A payload from two installations of one layout: the records that turn
// the original into the modified one, found entry by entry on the decoded
// bytes, so that how an entry is stored (compressed or not, where in its
// part) does not count as a change. An entry whose decoded length changed
// gets a resize record, which gives it a copy of that length.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "tools/authoring/payload_builder.h"
#include "tools/common/game_folder.h"

// How the smallest record that reproduces a change of an entry looks.
struct EntryChange {
  enum Kind { kNone, kData, kMotion } kind = kNone;
  uint32_t regionStart = 0;  // for kMotion: where the region starts in the entry
};

// Compares two decodings of one entry, both `size` bytes: a motion record
// when the original is a motion entry and every differing byte lies in
// its region, else a data record when anything differs.
EntryChange SmallestChange(const uint8_t* before, const uint8_t* after, uint64_t size);

// The edition code (1, 2 or 4) whose layout the folder's entry counts
// match, as the patcher judges them, or none.
std::optional<uint32_t> LayoutEdition(GameFolder& folder);

struct FolderPayload {
  authoring::Payload payload;
  uint64_t entriesCompared = 0;
};

// The records for every entry that decodes differently in `modified`, with
// entry indices counted in the reference layout as the patcher expects
// them for `edition`, whose layout both folders must have. Raises
// ToolError when the folders' layouts differ from each other or from the
// edition's, or naming every changed entry that no record can reproduce
// (an entry that does not decode, one made empty, a part start the patcher
// would have to expand or move), or when the patch executable would
// reach 4 GiB behind an image of `imageLength` bytes. Holds two entries
// and the replacement data in memory (a long entry's records read theirs
// from the folders), never a whole part.
FolderPayload PayloadFromFolders(GameFolder& original, GameFolder& modified, uint32_t edition,
                                 uint64_t imageLength);

// The same comparison handing each record to `found` as soon as it is
// made, so that only two entries are held at a time; once a problem is
// found no more records are handed on, and the problems are raised at
// the end. Returns how many entries were compared. With `threads` above
// 1 the entries are compared side by side (on at most 8 threads), a few
// runs of them at a time, and handed on in the same order. Plain entries
// of authoring::kSourcedRecordLength bytes or more are compared a piece at
// a time and their records read their bytes from the folders again.
uint64_t RecordsFromFolders(GameFolder& original, GameFolder& modified, uint32_t edition,
                            uint64_t imageLength,
                            const std::function<void(authoring::PayloadRecord&&)>& found,
                            unsigned threads = 1);
