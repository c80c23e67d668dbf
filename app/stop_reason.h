// Why a run or an undo stopped before it wrote: a typed reason that
// travels up from the call that failed to the driver, which prints it.
// It keeps the failing call's own CFileException, so that the words on
// standard error come from what the system said then; no file is opened
// again to guess.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/exceptions.h"

enum class StopKind : uint8_t {
  kNone,               // not stopped: the run goes on
  kPayloadUnreadable,  // "Can't open patch data"
  kPayloadMissing,     // "Can't find patch data"
  kPayloadVersion,     // "Unsupport patch data version"
  kPayloadDamaged,     // "Invalid patch data"
  kCannotOpen,         // "Can't open FILE"
  kInvalidPart,        // "Invalid FILE": another edition's split, or a cut index
  kJournalDamaged,     // "Damaged undo data in FILE (DETAIL): nothing was changed"
  kCannotRecover,      // an interrupted run's record no longer fits the archive
  kNotEnoughSpace,     // DETAIL is the whole line, figures included
};

struct [[nodiscard]] StopReason {
  StopKind kind = StopKind::kNone;
  // The file the standard output line names.
  std::wstring file;
  // The failing call's error, as the system gave it; m_cause none when no
  // system call failed (a refusal on the program's own terms).
  CFileException error;
  // The standard error's line when the place that stopped decided it (it
  // knows what the system's error does not: counts, folder rights).
  std::wstring reason;
  // What the line needs besides the file (the journal's problem).
  std::wstring detail;

  bool stopped() const { return kind != StopKind::kNone; }
};

inline StopReason NotStopped() { return {}; }
StopReason Stop(StopKind kind, std::wstring file = {}, std::wstring reason = {});
// "Can't open FILE" for the error its Open left.
StopReason CannotOpen(std::wstring file, const CFileException& error);

// The table, keyed by the kind: the standard output line (line end
// included), the standard error's reason (empty: none), and the dry run's
// words on what the stop means (empty: the line says it all).
std::wstring StopLine(const StopReason& stop);
std::wstring StopExplanation(const StopReason& stop);
const wchar_t* StopDryRunWords(StopKind kind);
// The line of a stop that names no file, in double quotes, without its
// end, in UTF-8: for texts that say what the patcher would print.
std::string QuotedStopLine(StopKind kind);

// Prints the stop's line, then its reason on standard error.
void ReportStop(const StopReason& stop);

// After an exception stopped a run, an undo or --status midway (an I/O
// or memory failure; the exception keeps the system's error): "Error:
// FILE: REASON", ending the current line after a tab or on a line of its
// own, then the reason on standard error.
void ReportFailure(const std::exception& error);
