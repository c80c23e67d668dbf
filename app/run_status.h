// What the undo journal of a game folder records, run by run, and the
// state of each: what --status and archive-tool status print. Reads only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "journal/undo_run_entries.h"
#include "journal/undo_run_states.h"

struct StatusRun {
  unsigned number = 0;  // from 1, oldest first
  std::string file;     // UTF-8, as the record names them
  std::optional<std::string> title, version, author;
  uint64_t time = 0;
  std::vector<RunEntry> entries;
  RunState state = RunState::kInstalled;
};

// A record's name, `"Title" version V by A (file)` or the file name alone,
// taken apart again.
void SplitRunName(const std::string& name, StatusRun& run);

// How messages name a run: its title, else its file name.
std::wstring RunTitle(const UndoRecord& record);

struct [[nodiscard]] StatusReport {
  bool ok = true;        // false: `message` says why nothing could be read
  std::wstring message;  // the console's line, with its end, when not ok
  std::vector<StatusRun> runs;
};

// Reads the journal and the archive of `folder` (empty: the current one).
// Raises CFileException when a file fails midway.
StatusReport ReadRunStatus(const std::wstring& folder);

// The report for people, one line per run and one with its entries.
std::wstring StatusText(const StatusReport& report);
// The same as one JSON document (UTF-8, ending with a newline).
std::string StatusJson(const StatusReport& report);
