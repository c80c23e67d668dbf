// A one-line progress display on standard error, drawn only when standard
// error is a terminal so that logs and pipes get no control characters.
#pragma once

#include <cstdint>
#include <string>

class ProgressDisplay {
 public:
  ProgressDisplay();
  ~ProgressDisplay();

  // Shows "LABEL DONE/TOTAL"; redrawn only when the percentage changes.
  void Update(const std::string& label, uint64_t done, uint64_t total);
  // Removes the line, e.g. before other output is printed.
  void Clear();

 private:
  bool enabled_;
  size_t width_ = 0;  // characters on the line now; 0 when none is shown
  int lastPercent_ = -1;
  std::string lastLabel_;
};
