/*
 * Requests inside the bytes last read are answered from memory; others refill the window from the
 * requested position onwards.
 */
#include "archive/stored_window.h"

#include <algorithm>
#include <cassert>
#include <cstring>

const uint8_t* StoredWindow::Get(uint64_t pos, uint32_t length) {
  assert(pos <= storedSize_ && length <= storedSize_ - pos);
  // Compares by subtraction, so that no sum can overflow.
  if (pos >= start_ && pos - start_ <= length_ && length <= length_ - (pos - start_))
    return window_.get() + (pos - start_);
  // Near the entry's end the window shrinks to what is left, but never below `length`.
  const uint32_t want = std::max(
      length, static_cast<uint32_t>(std::min<uint64_t>(CFile::kIoChunk, storedSize_ - pos)));
  if (want > capacity_) {
    window_.reset();
    window_ = platform::Allocate<uint8_t>(want);
    capacity_ = want;
  }
  // Emptied before the read, so that a failed one leaves no old range marked as held.
  length_ = 0;
  part_.Seek(static_cast<int64_t>(entryOffset_ + pos), CFile::begin);
  // A part file cut short would leave bytes that nothing read.
  if (part_.Read(window_.get(), want) != want) return nullptr;
  start_ = pos;
  length_ = want;
  return window_.get();
}

bool StoredWindow::Copy(uint64_t pos, uint32_t length, uint8_t* to) {
  const uint8_t* in = Get(pos, length);
  if (in == nullptr) return false;
  std::memcpy(to, in, length);
  return true;
}
