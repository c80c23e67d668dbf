// Opening the four archive parts and checking them against an edition.
#pragma once

#include <array>
#include <cstdint>

#include "app/stop_reason.h"
#include "archive/archive_folder.h"
#include "archive/archive_index.h"
#include "archive/editions.h"
#include "archive/part_view.h"

// The index, read once for the run, and the four part views that take
// their slices of it, indexed by part number. Destroyed views first (the
// last first), then the index.
struct PartViews {
  ArchiveIndex index;
  std::array<CMIROFile_BIN_ZD3, kPartCount> parts;

  CMIROFile_BIN_ZD3& operator[](size_t part) { return parts[part]; }
  // The parts through their views and the index through the file the run
  // holds: the files the journal reads and writes.
  std::array<CFile*, kArchiveFileCount> files() {
    return {&parts[0].file(), &parts[1].file(), &parts[2].file(), &parts[3].file(), &index.file()};
  }
};

// Opens views[0..3] of the current folder in part order as a run does
// (FolderMode::kRun), with the index (loaded with the first), and compares
// each entry count with the edition's. Says why it stopped at the first
// part that fails (nothing is printed); nothing is written either way.
StopReason OpenParts(PartViews& views, uint32_t edition);
