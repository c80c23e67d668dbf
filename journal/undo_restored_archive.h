// Whether the archive a rollback would leave behind is one a patch run can
// open: a record whose checks hold may still have been forged, and putting
// its bytes back must never leave an index that points past its parts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_files.h"
#include "archive/index_entry.h"

// `restored` is the index as the rollback leaves it, `now` the index as it
// is (the same length), and the lengths those of the parts after and
// before the rollback. The restored index must hold a run of records for
// each part, as many as the index holds now (the layout the run checked
// its parts against when it opened them), and every record must
// lie inside its part's restored length; a record that already lay past
// its part's end, byte for byte the same now, is the archive's own and
// is no fault of the rollback's. Nullopt when all holds, else what fails.
// Both are read as a part view reads them: compression on size-0 records
// that start no part is cleared in place.
std::optional<std::string> RestoredArchiveProblem(
    std::vector<IndexEntry>& restored, std::vector<IndexEntry>& now,
    const std::array<uint64_t, kPartCount>& restoredLengths,
    const std::array<uint64_t, kPartCount>& lengthsNow);
