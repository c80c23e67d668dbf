// The life of one run's record in the undo journal: its states, and the
// only moves between them. A state is what the disk holds; the journal
// object keeps each record's in its slot, and every move asserts that it
// starts where the table allows.
//
//   state     on the disk                           moved on by
//   --------  ------------------------------------  ---------------------------
//   absent    nothing (or sealed records of         UndoJournal::Append: the
//             earlier runs)                         body and its checksum
//   unsealed  body and checksum written (or being   Append flushes, then writes
//             written), seal zeros; no archive      and flushes the seal; or
//             byte changed yet                      the record is cut off
//   open      sealed, state "OPEN": the run may be  the run's writes, one flush
//             writing                               of each file,
//                                                   UndoJournal::MarkDone; or
//                                                   the rollback, DropLast
//   ended     after-hash and end check flushed:     the "DONE" word (not
//             the run's commit point; "OPEN" or     flushed on its own; flushed
//             "DONE"                                by ConfirmDone)
//   done      state "DONE" over a valid end         undo: MarkOpen (end cleared
//                                                   first), the rollback,
//                                                   DropLast; or DropLast when
//                                                   it is no longer installed
//   dropped   cut off the file (the file removed    -
//             when it held no other record)
//
// Read back, "DONE" over a cleared end is an undo cut short: open. An
// unsealed record whose body checks out while the archive shows its run
// wrote (its seal was damaged) is rolled back and dropped like an open one.
#pragma once

#include <cassert>
#include <cstdint>

enum class RecordState : uint8_t {
  kAbsent,
  kUnsealed,
  kOpen,
  kEnded,
  kDone,
  kDropped,
};

// Whether the table above moves a record from `from` to `to`.
constexpr bool IsRecordMove(RecordState from, RecordState to) {
  using S = RecordState;
  switch (from) {
    case S::kAbsent:
      return to == S::kUnsealed;
    case S::kUnsealed:
      return to == S::kOpen || to == S::kDropped;
    case S::kOpen:
      return to == S::kEnded || to == S::kDropped;
    case S::kEnded:
      return to == S::kDone;
    case S::kDone:
      return to == S::kOpen || to == S::kDropped;
    case S::kDropped:
      break;
  }
  return false;
}

// Sealed and read back whole: the states a journal's slots can hold.
constexpr bool IsSealedState(RecordState state) {
  return state == RecordState::kOpen || state == RecordState::kEnded || state == RecordState::kDone;
}

// The after-hash and its check are on the disk: every write of the run was
// flushed, and it is never rolled back as an interrupted run.
constexpr bool HasEnd(RecordState state) {
  return state == RecordState::kEnded || state == RecordState::kDone;
}

// Moves `state` from `from` to `to`: asserts that it is at `from` and that
// the table has the move.
inline void Transition(RecordState& state, RecordState from, RecordState to) {
  assert(state == from && IsRecordMove(from, to));
  (void)from;
  state = to;
}
