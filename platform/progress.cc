/*
 * Limits how often the status line is redrawn. Record counts and task percentages share one
 * timestamp, so a redraw by either holds back the other for 100 ms, while notes bypass the limit.
 * A task that has drawn clears the line when it is destroyed.
 */
#include "platform/progress.h"

#include <chrono>
#include <string>

#include "platform/console.h"

namespace {

// Redraws at most this often, and a task shows itself after this long.
constexpr int64_t kRedrawMs = 100;
constexpr int64_t kTaskShownAfterMs = 250;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One interval back, so the first request is due even if the clock reads 0.
int64_t g_lastDrawn = -kRedrawMs;

bool DueForRedraw() {
  const int64_t now = NowMs();
  if (now - g_lastDrawn < kRedrawMs) return false;
  g_lastDrawn = now;
  return true;
}

// 14691 -> "14,691".
std::wstring Grouped(uint64_t n) {
  std::wstring digits = std::to_wstring(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, L",");
  return digits;
}

}  // namespace

void ProgressRecord(uint32_t number, uint32_t count) {
  if (!DueForRedraw()) return;
  ConsoleStatus(L"record " + Grouped(number) + L" of " + Grouped(count));
}

void ProgressNote(const wchar_t* what) { ConsoleStatus(what); }

ProgressTask::ProgressTask(const wchar_t* what, uint64_t total)
    : what_(what), total_(total), started_(NowMs()) {}

ProgressTask::~ProgressTask() {
  if (shown_) ConsoleStatus({});
}

void ProgressTask::Advance(uint64_t done) {
  // DueForRedraw comes last because a true answer uses up the shared slot; a zero total must leave
  // before the division below.
  if (total_ == 0 || NowMs() - started_ < kTaskShownAfterMs || !DueForRedraw()) return;
  shown_ = true;
  ConsoleStatus(std::wstring(what_) + L" " + std::to_wstring(done * 100 / total_) + L"%");
}
