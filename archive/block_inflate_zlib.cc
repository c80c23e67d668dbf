#include <zlib.h>

#include "archive/block_inflate.h"

bool InflateBlock(uint8_t* dest, uint32_t capacity, const uint8_t* source, uint32_t sourceLength) {
  uLongf produced = capacity;
  uLong consumed = sourceLength;
  // uncompress2 reports Z_OK only when the stream reached its end within
  // the input and capacity; a dictionary request is a data error there.
  const int rc = uncompress2(dest, &produced, source, &consumed);
  return rc == Z_OK && produced == capacity;
}

const char* InflateBackendName() { return "zlib"; }
