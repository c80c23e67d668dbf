// How the companion tools report failure: a message on standard error and
// an exit status that tells a finding from a failure.
#pragma once

#include <stdexcept>
#include <string>

// Everything went as asked and nothing was found wrong.
inline constexpr int kExitOk = 0;
// The tool ran, and what it examined has problems (a record the patcher
// would not apply, an entry that does not decode, no matching edition).
inline constexpr int kExitProblemsFound = 1;
// The tool could not do what it was asked; nothing was written.
inline constexpr int kExitError = 2;

// A failure with a message for the user.
class ToolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that cannot be understood; the user is pointed at --help.
class UsageError : public ToolError {
 public:
  using ToolError::ToolError;
};
