// Applying the payload's records, in table order, to the opened parts.
#pragma once

#include <cstdint>

#include "app/patch_format.h"
#include "app/part_opening.h"
#include "platform/file.h"

// Gives each record with data one console line and its outcome; a record
// that cannot be applied is reported and skipped. I/O and memory failures
// raise and stop the run. Before it returns, every part a record was aimed
// at and the index, when expansions rewrote it, are flushed to stable
// storage (after a failure, as far as they can be).
void ApplyRecords(const PatchRecord* records, uint32_t recordCount, uint32_t edition,
                  CFile& payload, PartViews& views);
