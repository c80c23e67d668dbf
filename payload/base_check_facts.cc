/*
 * Proves two claims of a base-check block from the payload alone: targets are sorted so that equal
 * ones become neighbours, and replacement data is hashed piece by piece, never held whole.
 */
#include "payload/base_check_facts.h"

#include <algorithm>
#include <utility>

#include "payload/replacement_reader.h"

bool BaseChecksShareATarget(const std::vector<BaseCheck>& checks, const PatchRecord* records) {
  std::vector<std::pair<uint32_t, uint32_t>> targets;
  targets.reserve(checks.size());
  for (const BaseCheck& c : checks)
    targets.emplace_back(records[c.record].partNumber, records[c.record].entryIndex);
  std::sort(targets.begin(), targets.end());
  return std::adjacent_find(targets.begin(), targets.end()) != targets.end();
}

bool CompressedDataDecodesTo(CFile& payload, const PatchRecord& record,
                             const Sha256Digest& applied) {
  Sha256 hash;
  try {
    ReplacementReader reader(payload, record);
    // A piece of length 0 ends the data.
    for (ReplacementPiece piece = reader.Next(); piece.length > 0; piece = reader.Next())
      hash.Update(piece.data, piece.length);
  } catch (const CPatchDataException&) {
    // Data that does not decode is an answer, not an error.
    return false;
  }
  return hash.Finish() == applied;
}
