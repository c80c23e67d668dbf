// A patch run that writes nothing: the real run, on files whose writes are
// kept in memory, with its console lines kept to be shown, and then what
// they mean record by record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/record_application.h"
#include "app/run_patch.h"
#include "app/space_forecast.h"
#include "payload/patch_metadata.h"

struct [[nodiscard]] DryRunResult {
  std::wstring lines;         // what the run printed, exactly
  std::wstring explanations;  // what it said on standard error about why
  RunOutcome outcome = RunOutcome::kRefused;
  StopReason stop;  // why it stopped before it would write, when it did
  std::vector<RecordTrace> records;
  uint64_t peakOverlayBytes = 0;  // the most the writes held in memory at once
  uint64_t spilledBytes = 0;      // what went to a temporary file instead
  PatchMetadata metadata;         // the patch's own, when it carries any
  SpaceForecast space;            // what the run would take of the disk
};

// The status --check ends with: the run's own, or that of a refusal when
// the disk is too small for the run.
int DryRunExitStatus(const DryRunResult& result);

// Runs the patch in the current folder without writing: the payload is
// read from `payloadPath` (empty: the running program's own file).
// With `force`, as the run with --force would go. With `within`, it runs in
// that dry run, on what the runs before it wrote; else in one of its own.
DryRunResult DryRunPatch(const std::wstring& payloadPath = {}, bool force = false,
                         platform::DryRun* within = nullptr);

// The metadata of the patch in `payloadPath` (empty: the running
// program's own file) whose own check holds; empty otherwise.
PatchMetadata ReadPatchMetadata(const std::wstring& payloadPath = {});

// The run's console lines, without their ends.
std::vector<std::wstring> DryRunLines(const DryRunResult& result);

// What the run printed for `trace` after "Processing patch NAME: ", its
// tab removed; empty when it printed no line.
std::wstring DryRunOutcomeText(const RecordTrace& trace);

// Record by record what the lines mean (translated index, expansion,
// sizes, motion header, outcome), then how the run would end: its last
// line and the exit status, and the free space it needs when it writes.
std::wstring ExplainDryRun(const DryRunResult& result);

// The whole report of a dry run: its verdict (check_verdict.h), the lines,
// then what they mean.
std::wstring DryRunReport(const DryRunResult& result);
