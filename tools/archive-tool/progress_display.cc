#include "tools/archive-tool/progress_display.h"

#include <iostream>

#include "platform/terminal.h"

ProgressDisplay::ProgressDisplay() : enabled_(StandardErrorIsTerminal()) {}

ProgressDisplay::~ProgressDisplay() { Clear(); }

void ProgressDisplay::Update(const std::string& label, uint64_t done, uint64_t total) {
  if (!enabled_) return;
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  if (percent == lastPercent_ && label == lastLabel_) return;
  lastPercent_ = percent;
  lastLabel_ = label;
  std::cerr << "\r" << label << " " << done << "/" << total << " (" << percent << "%)\x1b[K"
            << std::flush;
  shown_ = true;
}

void ProgressDisplay::Clear() {
  if (!shown_) return;
  std::cerr << "\r\x1b[K" << std::flush;
  shown_ = false;
  lastPercent_ = -1;
}
