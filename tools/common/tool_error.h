// How the companion tools report failure: a message on standard error and
// an exit status that tells a finding from a failure.
#pragma once

#include <stdexcept>
#include <string>

#include "app/exit_status.h"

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
