// Progress for a person watching a long run: the record count, and a
// percentage inside a long check or copy. Shown through ConsoleStatus, so
// only on a terminal, at most ten times a second, and gone before the next
// line of the run.
#pragma once

#include <cstdint>

// Before record `number` (from 1) of `count` records with data.
void ProgressRecord(uint32_t number, uint32_t count);

// What the run is busy with between lines (drawn at once, erased by the
// next line).
void ProgressNote(const wchar_t* what);

// One long piece of work: a percentage once it has taken a moment.
class ProgressTask {
 public:
  // `what`: "checking the patch data", "copying"; `total` bytes.
  ProgressTask(const wchar_t* what, uint64_t total);
  ~ProgressTask();
  ProgressTask(const ProgressTask&) = delete;
  ProgressTask& operator=(const ProgressTask&) = delete;
  void Advance(uint64_t done);

 private:
  const wchar_t* what_;
  uint64_t total_;
  int64_t started_;
  bool shown_ = false;
};
