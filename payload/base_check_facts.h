// What a base-check block claims that the payload itself can prove: the
// "applied" digest of each entry is the SHA-256 of its record's
// replacement data, and no two covered records share a target (both would
// be judged against the target as it was before the run, so the later
// one's outcome would be wrong).
#pragma once

#include <cstdint>
#include <vector>

#include "payload/patch_format.h"
#include "payload/record_check.h"
#include "platform/file.h"

// Whether two entries of `checks` name records with one target: the same
// part and entry of the reference layout, whatever the record types (a
// motion region lies inside its entry).
bool BaseChecksShareATarget(const std::vector<BaseCheck>& checks, const PatchRecord* records);

// Whether the compressed record's data decodes to exactly what the record
// says, its decoded bytes hashing to `applied`. Raises CFileException when
// the payload reads short.
[[nodiscard]] bool CompressedDataDecodesTo(CFile& payload, const PatchRecord& record,
                                           const Sha256Digest& applied);
