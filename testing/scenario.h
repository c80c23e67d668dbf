// Patch runs for the reliability tests: an installation of the reference
// layout with compressed, motion and plain entries, and a payload whose
// records each target a different entry, so that a run's effect on every
// entry can be predicted record by record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "tools/authoring/installation.h"
#include "tools/authoring/payload_builder.h"

namespace reliability {

using authoring::Bytes;

struct PlannedRecord {
  unsigned part = 0;
  uint32_t entry = 0;  // the same in every layout for edition 1
  uint32_t type = 0;
  uint32_t regionOffset = 0;  // where the data goes inside the entry's bytes
  Bytes data;
  bool resize = false;  // a resize record: `data` becomes the whole entry
};

struct Scenario {
  authoring::Installation installation;
  // What the copy of every entry a run relocates holds before its record
  // writes it, by part and entry: the decoded bytes of a compressed entry,
  // the stored bytes of one on shared bytes, a resize record's data.
  std::map<std::pair<unsigned, uint32_t>, Bytes> decoded;
  std::vector<PlannedRecord> records;

  authoring::Payload MakePayload() const;

  // A handful of records: in-place data and motion writes and expansions
  // of compressed data and motion entries.
  static Scenario Small();
  // `expansions` compressed entries of `entryBytes` decoded bytes each,
  // every one patched; every fourth is a motion entry.
  static Scenario Large(unsigned expansions, uint32_t entryBytes);
  // Records on entries that share stored bytes with another (on one
  // offset, or holding one inside), each moved to a copy, and resize
  // records growing a plain and shrinking a compressed entry, between an
  // in-place write and an expansion.
  static Scenario Relocations();
  // `resizes` plain entries each grown to `entryBytes` by a resize record,
  // with in-place writes between them.
  static Scenario LargeResizes(unsigned resizes, uint32_t entryBytes);
};

// The five archive files (parts 0 to 3, then the index), as bytes.
using ArchiveFiles = std::vector<Bytes>;
ArchiveFiles ReadArchiveFiles(const std::filesystem::path& dir);
void WriteArchiveFiles(const std::filesystem::path& dir, const ArchiveFiles& files);

}  // namespace reliability
