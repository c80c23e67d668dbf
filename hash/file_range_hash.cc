/*
 * Both overloads run one template: the file hands over the range in pieces, and each piece goes to
 * the hash's Update as it comes.
 */
#include "hash/file_range_hash.h"

namespace {

template <typename Hash>
void Feed(Hash& hash, CFile& file, uint64_t at, uint64_t length) {
  file.ReadInPieces(at, length,
                    [&hash](const uint8_t* piece, uint32_t size) { hash.Update(piece, size); });
}

}  // namespace

void HashFileRange(Sha256& hash, CFile& file, uint64_t at, uint64_t length) {
  Feed(hash, file, at, length);
}

void HashFileRange(Hasher& hash, CFile& file, uint64_t at, uint64_t length) {
  Feed(hash, file, at, length);
}
