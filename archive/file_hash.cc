/*
 * Feeds a file range into the caller's hash, which stays unfinished for more.
 */
#include "archive/file_hash.h"

void HashFileRange(Sha256& hash, CFile& file, uint64_t at, uint64_t length) {
  file.ReadInPieces(at, length, [&hash](const uint8_t* piece, uint32_t size) {
    hash.Update(piece, size);
  });
}
