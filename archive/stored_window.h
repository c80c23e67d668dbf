// The stored bytes of one entry of a part, read through a window: what a
// decode of a compressed entry asks for, in increasing order of block,
// without holding the entry whole.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "platform/memory.h"

class StoredWindow {
 public:
  StoredWindow(CFile& part, uint64_t entryOffset, uint32_t storedSize)
      : part_(part), entryOffset_(entryOffset), storedSize_(storedSize) {}

  // Bytes [pos, pos + length) of the entry, valid until the next call; the
  // caller keeps the range inside the stored size. A range outside the
  // window moves it there, reading 1 MiB or the range where that is more.
  // Null when the part file does not hold the bytes.
  const uint8_t* Get(uint64_t pos, uint32_t length);
  // The same bytes copied into `to`: false when they cannot be had.
  bool Copy(uint64_t pos, uint32_t length, uint8_t* to);

 private:
  CFile& part_;
  const uint64_t entryOffset_;
  const uint32_t storedSize_;
  ByteBuffer window_;
  uint32_t capacity_ = 0;
  uint64_t start_ = 0;
  uint32_t length_ = 0;
};
