#include <zlib.h>

#include "payload/piece_inflate.h"
#include "platform/exceptions.h"

bool InflatePiece(uint8_t* dest, uint32_t capacity, const uint8_t* source, size_t sourceLength,
                  size_t& consumed) {
  // uncompress2 is Z_OK only when the stream ended within the input and
  // the room; one more byte than needed would show as fewer produced.
  uLongf produced = capacity;
  uLong in = static_cast<uLong>(sourceLength);
  const int rc = uncompress2(dest, &produced, source, &in);
  if (rc == Z_MEM_ERROR) throw CMemoryException(0);
  consumed = in;
  return rc == Z_OK && produced == capacity;
}
