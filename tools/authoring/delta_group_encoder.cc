/*
 * Builds two kinds of group block and estimates what a script would add to a group. Both kinds
 * start with the member count and the two digests. The first then holds its content in one zstd
 * frame; the second stores the rows uncompressed and compresses the results with the bases as
 * prefix. zstd's return codes pass through Require, so a failed call throws and yields no block.
 */
#include "tools/authoring/delta_group_encoder.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "payload/patch_format.h"

namespace authoring {

namespace {

void Require(size_t code) {
  if (ZSTD_isError(code)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(code));
}

Bytes Frame(const Bytes& content, int level) {
  // A new context for each frame starts from zstd's defaults, so no setting carries over; the
  // unique_ptr frees it even when Require throws.
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) throw std::bad_alloc();
  Require(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level));
  Require(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, kDeltaGroupWindowLog));
  Require(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1));
  Require(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 0));
  Require(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_dictIDFlag, 0));
  Bytes out(ZSTD_compressBound(content.size()));
  const size_t n =
      ZSTD_compress2(cctx.get(), out.data(), out.size(), content.data(), content.size());
  Require(n);
  out.resize(n);
  return out;
}

}  // namespace

size_t GroupCostOf(const Bytes& script) {
  // Small scripts are mostly headers on their own; what they add to a
  // group is about their bytes, compressed.
  if (script.size() < 64) return script.size();
  // Up to 1 MiB is compressed at level 19, anything longer at the much faster level 3. The minimum
  // matters for incompressible bytes, whose frame is longer than they are.
  return std::min(script.size(), Frame(script, script.size() <= (size_t{1} << 20) ? 19 : 3).size());
}

Bytes EncodeDeltaGroupBlock(uint32_t members, const Sha256Digest& base, const Sha256Digest& applied,
                            const Bytes& content) {
  Bytes block;
  PutLe32(block, members);
  block.insert(block.end(), base.begin(), base.end());
  block.insert(block.end(), applied.begin(), applied.end());
  // The best level where the content is small enough for it to be quick.
  Bytes frame = Frame(content, content.size() <= (size_t{1} << 20) ? 22 : 19);
  block.insert(block.end(), frame.begin(), frame.end());
  return block;
}

Bytes EncodeDeltaPrefixGroupBlock(uint32_t members, const Sha256Digest& base,
                                  const Sha256Digest& applied, const Bytes& rows,
                                  const Bytes& bases, const Bytes& results) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) throw std::bad_alloc();
  ZSTD_CCtx* c = cctx.get();
  // The best level: a group is at most a few MiB, and this form is only
  // tried where the content is mostly new.
  Require(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 19));
  Require(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, kDeltaPrefixGroupWindowLog));
  Require(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1));
  Require(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1));
  Require(ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0));
  // zstd keeps a reference, not a copy, so `bases` must stay unchanged until ZSTD_compress2
  // returns. Decoding needs the same bytes as its prefix.
  Require(ZSTD_CCtx_refPrefix(c, bases.data(), bases.size()));
  Bytes block;
  PutLe32(block, members);
  block.insert(block.end(), base.begin(), base.end());
  block.insert(block.end(), applied.begin(), applied.end());
  block.insert(block.end(), rows.begin(), rows.end());
  const size_t at = block.size();
  block.resize(at + ZSTD_compressBound(results.size()));
  // The frame goes straight behind the rows. `n` may be an error code, so Require must see it
  // before the block is cut to `at + n`.
  const size_t n =
      ZSTD_compress2(c, block.data() + at, block.size() - at, results.data(), results.size());
  Require(n);
  block.resize(at + n);
  return block;
}

}  // namespace authoring
