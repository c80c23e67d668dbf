// Records read from a source piece by piece, as the builder makes them of
// long entries: the payload is the very bytes of the same records held
// whole, in every stored form, on one thread or several, with the stored
// bytes kept or made again as they are laid out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "payload/patch_format.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/installation.h"
#include "tools/authoring/payload_builder.h"

namespace {

using authoring::Bytes;
using authoring::PayloadRecord;

class HeldSource final : public authoring::RecordSource {
 public:
  HeldSource(Bytes base, Bytes data) : base_(std::move(base)), data_(std::move(data)) {}
  void Read(bool base, uint64_t at, size_t length, uint8_t* to) override {
    const Bytes& from = base ? base_ : data_;
    if (at + length > from.size()) throw std::out_of_range("read past the source");
    std::memcpy(to, from.data() + at, length);
  }

 private:
  Bytes base_, data_;
};

class Sink final : public authoring::PayloadSink {
 public:
  void Append(const uint8_t* data, size_t size) override {
    out.insert(out.end(), data, data + size);
  }
  void ReadBack(uint64_t offset, uint8_t* buffer, size_t size) override {
    std::memcpy(buffer, out.data() + offset, size);
  }
  Bytes out;
};

Bytes Text(size_t length, uint32_t seed) {
  const Bytes noise = authoring::PatternBytes(length / 8 + 64, seed);
  Bytes out;
  for (size_t k = 0; out.size() < length; ++k) {
    const std::string word = "frame" + std::to_string(noise[k % noise.size()] % 61) + " ";
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(length);
  return out;
}

struct Case {
  const char* name;
  Bytes base, data;
  bool resize;
  bool twice;  // a second record with the same data: one shared run
};

std::vector<Case> Cases() {
  const size_t pieces = 2 * size_t{kDeltaPieceLength} + 4321;
  Bytes edited = Text(pieces, 1);
  for (size_t at : {size_t{5}, size_t{kDeltaPieceLength}, pieces - 1}) edited[at] ^= 0x20;
  return {
      {"a few bytes changed over three pieces: a delta", Text(pieces, 1), edited, false, false},
      {"wholly replaced by text: deflate pieces", Text(2 << 20, 2), Text((2 << 20) + 77, 3), true,
       true},
      {"replaced by noise: as it is", Text(200000, 4), authoring::PatternBytes(200000, 5), false,
       true},
      {"a longer copy of noise: resized as it is", Text(200000, 6),
       authoring::PatternBytes(200999, 7), true, false},
  };
}

std::vector<PayloadRecord> Records(const Case& c, bool sourced) {
  std::vector<PayloadRecord> records;
  for (uint32_t index : {uint32_t{10}, uint32_t{11}}) {
    if (index == 11 && !c.twice) break;
    PayloadRecord r{0, index, PATCH_TYPE_DATA, {}};
    r.resize = c.resize;
    r.base = Sha256Of(c.base.data(), c.base.size());
    if (sourced) {
      r.source = std::make_shared<HeldSource>(c.base, c.data);
      r.sourceLength = c.data.size();
      r.sourceHasBase = !c.resize;
    } else {
      r.data = c.data;
      if (!c.resize) r.baseData = c.base;
    }
    records.push_back(std::move(r));
  }
  return records;
}

TEST(SourcedRecords, MakeTheSamePayloadAsRecordsHeldWhole) {
  for (const Case& c : Cases())
    for (const unsigned threads : {1u, 3u}) {
      authoring::Payload held;
      held.records = Records(c, false);
      held.threads = threads;
      authoring::PayloadSummary heldSummary;
      const Bytes expected = held.Build(4096, &heldSummary);
      for (const bool keep : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads" +
                     (keep ? "" : ", made again"));

        Sink sink;
        authoring::PayloadWriter writer(sink, 4096, 1);
        writer.UseThreads(threads);
        if (!keep) writer.KeepSourcedStoredUpTo(0);
        for (PayloadRecord& r : Records(c, true)) writer.Add(std::move(r));
        writer.Finish({});
        EXPECT_TRUE(sink.out == expected) << sink.out.size() << " against " << expected.size();
        EXPECT_EQ(writer.summary().storedDataBytes, heldSummary.storedDataBytes);
        EXPECT_EQ(writer.summary().deltaRecords, heldSummary.deltaRecords);
        EXPECT_EQ(writer.summary().compressedRecords, heldSummary.compressedRecords);
      }
    }
}

}  // namespace
