// The payload writer's path for records read from a source: the same
// forms and the same stored bytes as for records held whole, made and
// laid out a few pieces at a time.
#include <algorithm>
#include <deque>
#include <functional>
#include <future>
#include <stdexcept>

#include "hash/crc32.h"
#include "payload/delta_decoder.h"
#include "payload/record_check.h"
#include "tools/authoring/delta_encoder.h"
#include "tools/authoring/payload_builder.h"
#include "tools/authoring/record_compression.h"

namespace authoring {

namespace {

// Pieces in which new data is hashed, copied and compared.
constexpr size_t kReadPiece = size_t{4} << 20;

using PieceMaker = std::function<std::optional<Bytes>(uint64_t)>;

// Hands the pieces `make` makes of 0..count-1 to `take` in order, made side
// by side on `pool` (a few at a time) when given. False when one could not
// be made; the pieces after it are not handed on.
bool EachPiece(uint64_t count, WorkPool* pool, const PieceMaker& make,
               const std::function<void(Bytes&&)>& take) {
  if (pool == nullptr) {
    for (uint64_t k = 0; k < count; ++k) {
      std::optional<Bytes> piece = make(k);
      if (!piece) return false;
      take(std::move(*piece));
    }
    return true;
  }
  std::deque<std::future<std::optional<Bytes>>> flight;
  bool fits = true;
  try {
    for (uint64_t k = 0; k < count || !flight.empty();) {
      if (k < count && fits && flight.size() < 2 * size_t{pool->threads()}) {
        flight.push_back(pool->Run<std::optional<Bytes>>([&make, k] { return make(k); }));
        ++k;
        continue;
      }
      if (k < count && !fits) k = count;
      if (flight.empty()) break;
      std::optional<Bytes> piece = flight.front().get();
      flight.pop_front();
      if (!piece) fits = false;
      if (fits) take(std::move(*piece));
    }
  } catch (...) {
    // The jobs still running use `make`: let them end first.
    for (auto& f : flight)
      if (f.valid()) f.wait();
    throw;
  }
  return fits;
}

struct Made {
  bool ok = false;
  uint64_t length = 0;
  std::optional<std::vector<Bytes>> kept;  // none once longer than `keep`
  Sha256Digest digest{};                   // of all the pieces
};

// Stored bytes are kept from encoding to laying out up to `keep` bytes;
// longer ones are made again then (the very same bytes), so that memory
// stays bounded.
Made MakeAll(uint64_t count, WorkPool* pool, const PieceMaker& make, uint64_t keep) {
  Made m;
  m.kept.emplace();
  Sha256 hash;
  m.ok = EachPiece(count, pool, make, [&m, &hash, keep](Bytes&& piece) {
    m.length += piece.size();
    hash.Update(piece.data(), piece.size());
    if (m.kept && m.length > keep) m.kept.reset();
    if (m.kept) m.kept->push_back(std::move(piece));
  });
  m.digest = hash.Finish();
  return m;
}

uint64_t PiecesOf(uint64_t length, uint64_t piece) { return (length + piece - 1) / piece; }

// The frames of a delta record, piece k against the base's bytes around
// it.
PieceMaker DeltaPieces(RecordSource& source, uint64_t length) {
  return [&source, length](uint64_t k) {
    uint64_t first = 0, end = 0;
    DeltaPrefixRange(length, static_cast<uint32_t>(k), first, end);
    const uint64_t at = k * kDeltaPieceLength;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(kDeltaPieceLength, length - at));
    // Each thread's room for a piece and its prefix, kept from piece to
    // piece: made and freed for every piece, such buffers leave the
    // threads' heaps larger than they ever were in use at once.
    thread_local Bytes prefix, data;
    prefix.resize(static_cast<size_t>(end - first));
    data.resize(piece);
    source.Read(true, first, prefix.size(), prefix.data());
    source.Read(false, at, piece, data.data());
    return EncodeDeltaPiece(prefix.data(), prefix.size(), data.data(), piece);
  };
}

// The streams of a compressed record, one per piece.
PieceMaker DeflatePieces(RecordSource& source, uint64_t length) {
  return [&source, length](uint64_t k) -> std::optional<Bytes> {
    const uint64_t at = k * kCompressedPieceLength;
    const size_t piece =
        static_cast<size_t>(std::min<uint64_t>(kCompressedPieceLength, length - at));
    Bytes data(piece);
    source.Read(false, at, piece, data.data());
    Bytes stream = DeflateStream(data.data(), piece);
    if (stream.size() > kMaxStoredPieceLength) return std::nullopt;
    return stream;
  };
}

}  // namespace

PayloadWriter::Encoded PayloadWriter::EncodeSourced(PayloadRecord r, Options o, WorkPool* pool) {
  Encoded e;
  RecordSource& source = *r.source;
  const uint64_t length = r.sourceLength;
  // Nothing in the choice of form waits for the digest of the new bytes:
  // with threads it is taken beside the pieces, on a thread of its own.
  std::future<Sha256Digest> digest =
      std::async(pool ? std::launch::async : std::launch::deferred, [&source, length] {
        Sha256 hash;
        Bytes piece(static_cast<size_t>(std::min<uint64_t>(kReadPiece, length)));
        for (uint64_t at = 0; at < length; at += piece.size()) {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), length - at));
          source.Read(false, at, n, piece.data());
          hash.Update(piece.data(), n);
        }
        return hash.Finish();
      });
  // The same choice as for a record held whole (Encode), on sizes alone.
  if (o.checked && o.compress && length > 0) {
    Made delta, deflate;
    if (r.base && !r.resize && r.sourceHasBase)
      delta = MakeAll(PiecesOf(length, kDeltaPieceLength), pool, DeltaPieces(source, length),
                      o.keepSourced);
    if (!delta.ok || delta.length > length / 4) {
      deflate = MakeAll(PiecesOf(length, kCompressedPieceLength), pool,
                        DeflatePieces(source, length), o.keepSourced);
      deflate.ok = deflate.ok && deflate.length <= length - length / 16;
    }
    const auto take = [&e](Made& m, Form form) {
      e.form = form;
      e.sourcedPieces = std::move(m.kept);
      e.sourcedLength = m.length;
      e.sourcedDigest = m.digest;
    };
    if (deflate.ok) take(deflate, Form::kDeflate);
    if (delta.ok && (o.alwaysDelta || delta.length < (deflate.ok ? deflate.length : length)))
      take(delta, Form::kDelta);
  }
  e.digest = digest.get();
  e.record = std::move(r);
  return e;
}

bool PayloadWriter::SameSourced(const Run& run, const Encoded& e) {
  const PayloadRecord& r = e.record;
  const auto same = [&](uint64_t at, const uint8_t* mine, size_t n, Bytes& theirs) {
    theirs.resize(n);
    sink_.ReadBack(run.at + at, theirs.data(), n);
    return std::equal(theirs.begin(), theirs.end(), mine);
  };
  Bytes theirs;
  if (e.form != Form::kRaw && !e.sourcedPieces) {
    // Stored bytes made again are not held to compare: their digest is.
    Sha256 hash;
    for (uint64_t at = 0; at < run.storedLength; at += kReadPiece) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadPiece, run.storedLength - at));
      theirs.resize(n);
      sink_.ReadBack(run.at + at, theirs.data(), n);
      hash.Update(theirs.data(), n);
    }
    return hash.Finish() == e.sourcedDigest;
  }
  if (e.form != Form::kRaw) {
    uint64_t at = 0;
    for (const Bytes& piece : *e.sourcedPieces) {
      if (!same(at, piece.data(), piece.size(), theirs)) return false;
      at += piece.size();
    }
    return true;
  }
  Bytes mine(static_cast<size_t>(std::min<uint64_t>(kReadPiece, r.sourceLength)));
  for (uint64_t at = 0; at < r.sourceLength; at += mine.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(mine.size(), r.sourceLength - at));
    r.source->Read(false, at, n, mine.data());
    if (!same(at, mine.data(), n, theirs)) return false;
  }
  return true;
}

void PayloadWriter::PlaceSourced(const Encoded& e) {
  const PayloadRecord& r = e.record;
  const uint64_t length = r.sourceLength;
  const uint64_t storedLength = e.form == Form::kRaw ? length : e.sourcedLength;
  std::vector<Run>& candidates = runs_[{e.digest, length}];
  const Run* run = nullptr;
  for (const Run& c : candidates) {
    if (c.form == e.form && c.storedLength == storedLength && SameSourced(c, e)) {
      run = &c;
      break;
    }
  }
  if (!run) {
    Run fresh;
    fresh.at = length_;
    fresh.form = e.form;
    fresh.storedLength = static_cast<uint32_t>(storedLength);
    if (e.sourcedPieces) {
      for (const Bytes& piece : *e.sourcedPieces) Append(piece.data(), piece.size());
    } else if (e.form == Form::kRaw) {
      Bytes piece(static_cast<size_t>(std::min<uint64_t>(kReadPiece, length)));
      for (uint64_t at = 0; at < length; at += piece.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), length - at));
        r.source->Read(false, at, n, piece.data());
        Append(piece.data(), n);
      }
    } else {
      const bool delta = e.form == Form::kDelta;
      const uint64_t pieceLength = delta ? kDeltaPieceLength : kCompressedPieceLength;
      const PieceMaker make =
          delta ? DeltaPieces(*r.source, length) : DeflatePieces(*r.source, length);
      uint64_t made = 0;
      const bool ok =
          EachPiece(PiecesOf(length, pieceLength), sourcedPool_.get(), make, [&](Bytes&& piece) {
            made += piece.size();
            Append(piece.data(), piece.size());
          });
      if (!ok || made != storedLength)
        throw std::runtime_error("a record's stored bytes came out otherwise the second time");
    }
    candidates.push_back(fresh);
    run = &candidates.back();
    summary_.storedDataBytes += storedLength;
    summary_.distinctDataBytes += length;
  }
  PatchRecord rec{};
  rec.partNumber = r.partNumber;
  rec.entryIndex = r.entryIndex;
  rec.type = r.type;
  rec.dataOffset = static_cast<uint32_t>(imageLength_ + run->at);
  rec.dataLength = static_cast<uint32_t>(length);
  if (checked_) {
    // The check over the stored bytes as they now lie in the payload.
    const SealForm form = run->form == Form::kDelta     ? SealForm::kDelta
                          : run->form == Form::kDeflate ? SealForm::kCompressed
                                                        : SealForm::kChecked;
    uint32_t check = StartSeal(rec, form, r.resize, static_cast<uint32_t>(storedLength));
    Bytes piece(static_cast<size_t>(std::min<uint64_t>(kReadPiece, storedLength)));
    for (uint64_t at = 0; at < storedLength; at += piece.size()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), storedLength - at));
      sink_.ReadBack(run->at + at, piece.data(), n);
      check = Crc32(check, piece.data(), n);
    }
    FinishSeal(rec, check);
  }
  summary_.compressedRecords += run->form == Form::kDeflate;
  summary_.deltaRecords += run->form == Form::kDelta;
  summary_.baseChecks += r.base.has_value();
  if (checked_ && r.base && length > 0)
    baseChecks_.push_back({static_cast<uint32_t>(table_.size()), *r.base, e.digest});
  table_.push_back(rec);
  ++summary_.records;
  summary_.motionRecords += r.type == PATCH_TYPE_MOTION;
  summary_.recordDataBytes += length;
}

}  // namespace authoring
