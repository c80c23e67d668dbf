/*
 * Keeps one status line on standard error and redraws it in place by returning to the start of the
 * line. The stored width joins drawing and erasing: it tells how many old characters to cover with
 * blanks, and zero means that there is nothing to erase.
 */
#include "tools/archive-tool/progress_display.h"

#include <iostream>

#include "platform/terminal.h"

ProgressDisplay::ProgressDisplay() : enabled_(StandardErrorIsTerminal()) {}

ProgressDisplay::~ProgressDisplay() { Clear(); }

void ProgressDisplay::Update(const std::string& label, uint64_t done, uint64_t total) {
  if (!enabled_) return;
  // A total of zero counts as 100 percent, which avoids a division by zero; 1 of 3 is cut down to
  // 33.
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  if (percent == lastPercent_ && label == lastLabel_) return;
  lastPercent_ = percent;
  lastLabel_ = label;
  const std::string text = label + " " + std::to_string(done) + "/" + std::to_string(total) + " (" +
                           std::to_string(percent) + "%)";
  // Blanks over the rest of a longer line before: plain characters work on
  // every console, escape sequences do not.
  const size_t pad = width_ > text.size() ? width_ - text.size() : 0;
  std::cerr << "\r" << text << std::string(pad, ' ') << std::flush;
  width_ = text.size();
}

void ProgressDisplay::Clear() {
  if (width_ == 0) return;
  std::cerr << "\r" << std::string(width_, ' ') << "\r" << std::flush;
  width_ = 0;
  // No percentage equals -1, so the next Update draws again even if its figure and label are the
  // same as before.
  lastPercent_ = -1;
}
