#include "payload/zstd_frame.h"

#include <algorithm>

bool ReadPlainFrameHeader(CFile& payload, uint64_t at, uint64_t end, ZSTD_frameHeader& header) {
  if (end <= at) return false;
  uint8_t head[ZSTD_FRAMEHEADERSIZE_MAX];
  const size_t headLength = static_cast<size_t>(std::min<uint64_t>(sizeof head, end - at));
  payload.Seek(static_cast<int64_t>(at), CFile::begin);
  payload.ReadExactly(head, static_cast<uint32_t>(headLength));
  return ZSTD_getFrameHeader(&header, head, headLength) == 0 && header.frameType == ZSTD_frame &&
         header.dictID == 0;
}
