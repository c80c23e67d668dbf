// Builds a payload and appends it behind a patcher executable. Behind an
// image of L bytes come the replacement data runs, the record table, the
// 16-byte header and the magic "PATCHDAT", with no gaps. Each record
// carries a check of itself and its data, stored in the smallest of its
// forms: as it is, compressed, or as the change from its base
// (payload/patch_format.h); the patch metadata (none, when
// not given) sits behind the data with a record of its own at the end of
// the table, whose check also covers the header (payload/patch_format.h).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "hash/sha256.h"
#include "payload/patch_format.h"
#include "payload/patch_metadata.h"
#include "payload/record_check.h"
#include "tools/authoring/bytes.h"
#include "tools/authoring/work_pool.h"

namespace authoring {

// The bytes of a record too long to hold whole, read a range at a time
// (from several threads at once).
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Copies `length` bytes from `at` of the new data, or of the base's
  // bytes with `base`, into `to`; raises when they cannot be had.
  virtual void Read(bool base, uint64_t at, size_t length, uint8_t* to) = 0;
};

// Records at least this long are best read from a source: the builder
// then holds a few pieces of them at a time.
inline constexpr uint64_t kSourcedRecordLength = uint64_t{16} << 20;

struct PayloadRecord {
  uint32_t partNumber = 0;
  uint32_t entryIndex = 0;
  uint32_t type = PATCH_TYPE_DATA;
  Bytes data;
  // SHA-256 of the target as the patch's base holds it (the entry's decoded
  // bytes, or its motion region); when set, the payload carries a base check
  // for the record (only a checked one).
  std::optional<Sha256Digest> base = std::nullopt;
  // A resize record (type data): the data replaces the whole entry, of any
  // length (checked payloads only: the form lives in the tag).
  bool resize = false;
  // The base's bytes themselves, as long as `data` (empty: not known).
  // With `base` set, the record may be stored as the change from them.
  Bytes baseData = {};
  // Where `data` and `baseData` are empty: the record's `sourceLength`
  // bytes (and, with `sourceHasBase`, its base's, as many) come from
  // `source`, piece by piece.
  std::shared_ptr<RecordSource> source = nullptr;
  uint64_t sourceLength = 0;
  bool sourceHasBase = false;
  uint64_t Length() const { return source ? sourceLength : data.size(); }
};

struct Payload {
  uint32_t edition = 1;
  std::vector<PayloadRecord> records;
  PatchMetadata metadata;  // every non-empty field within its limits
  // False: the records' reserved bytes stay zero, as other builders leave
  // them (for tests of such payloads).
  bool checked = true;
  // Store a record's data compressed where that saves at least a
  // sixteenth of it (checked payloads only: the flag lives in the check).
  bool compress = true;
  // Store every record that knows its base bytes as a delta, even where
  // another form is smaller (for seeds and tests of the delta form).
  bool alwaysDelta = false;
  // Threads that compress records (1: all on the caller's).
  unsigned threads = 1;
  // Small changes with base checks go into delta groups where that is
  // smaller. A group is judged as one: all its targets on their base, or
  // all already patched; otherwise the run refuses, --force or not.
  bool deltaGroups = false;

  // The payload bytes for an image of `imageLength` bytes. Records with
  // identical data share one run. Raises std::invalid_argument for
  // metadata beyond its limits.
  Bytes Build(uint64_t imageLength, struct PayloadSummary* summary = nullptr) const;
};

// What a built payload holds, for the builder's report.
struct PayloadSummary {
  uint64_t records = 0;  // with data, not counting the extension records
  uint64_t motionRecords = 0;
  uint64_t baseChecks = 0;  // records that know their base
  uint64_t compressedRecords = 0;
  uint64_t deltaRecords = 0;       // stored as the change from their base
  uint64_t deltaGroups = 0;        // group records, holding some of those
  uint64_t groupMembers = 0;       // records in the groups
  uint64_t tableRecords = 0;       // all of them
  uint64_t storedDataBytes = 0;    // of the data runs, as stored
  uint64_t distinctDataBytes = 0;  // decoded, each shared run once
  uint64_t recordDataBytes = 0;    // decoded, record by record
  uint64_t payloadLength = 0;
};

// Where a payload goes as it is laid out: behind the image, appended to
// and read back from (for sharing runs).
class PayloadSink {
 public:
  virtual ~PayloadSink() = default;
  virtual void Append(const uint8_t* data, size_t size) = 0;
  // `size` bytes appended earlier, from `offset` counted from the payload's start.
  virtual void ReadBack(uint64_t offset, uint8_t* buffer, size_t size) = 0;
};

// Lays out a payload record by record, exactly as Payload::Build does,
// holding only the record table, the base checks and an index of the runs
// by the SHA-256 of their decoded data: a run is shared only once its
// stored bytes, read back, are found equal. With more than one thread the
// records are compressed side by side, a few at a time, and laid out in
// the order given: the bytes are the same.
class PayloadWriter {
 public:
  PayloadWriter(PayloadSink& sink, uint64_t imageLength, uint32_t edition, bool checked = true,
                bool compress = true);
  ~PayloadWriter();
  // Stores the record's data (or shares an identical run) and notes its
  // record; with threads, maybe only once a later Add or Finish is called.
  void Add(PayloadRecord record);
  // See Payload::alwaysDelta.
  void AlwaysDelta() { alwaysDelta_ = true; }
  // See Payload::deltaGroups.
  void UseDeltaGroups() { deltaGroups_ = true; }
  // Sourced records' stored bytes longer than this are made again as they
  // are laid out instead of kept (for tests of that path).
  void KeepSourcedStoredUpTo(uint64_t length) { keepSourced_ = length; }
  // Compress on `threads` threads from now on.
  void UseThreads(unsigned threads);
  // The base checks, metadata, table, header and magic. Raises
  // std::invalid_argument for metadata beyond its limits.
  void Finish(const PatchMetadata& metadata);
  const PayloadSummary& summary() const { return summary_; }

 private:
  // How a run's data is stored.
  enum class Form { kRaw, kDeflate, kDelta };
  struct Run {
    uint64_t at = 0;  // from the payload's start
    uint32_t storedLength = 0;
    Form form = Form::kRaw;
  };
  // A record with its stored form chosen.
  struct Encoded {
    PayloadRecord record;
    Sha256Digest digest{};
    Form form = Form::kRaw;
    std::optional<Bytes> stream;  // the stored bytes, unless raw
    // A sourced record's stored bytes unless raw: how many, and the
    // pieces themselves unless they were too long to keep (then they are
    // made again as they are laid out).
    uint64_t sourcedLength = 0;
    std::optional<std::vector<Bytes>> sourcedPieces;
    Sha256Digest sourcedDigest{};  // of those stored bytes
    // Smaller as a member of a delta group: its script (the record keeps
    // its base bytes for the group's digest).
    std::optional<Bytes> script;
    // Its script alone is not much smaller than its own form: the group
    // decides.
    bool doubtful = false;
  };
  // The delta group being filled (payload/patch_format.h).
  struct Group {
    Group();              // out of line: some compilers judge the initializers below too early
    Bytes rows, scripts;  // of the members sure to stay
    Sha256 base, applied;
    uint32_t members = 0;
    std::vector<Encoded> doubtful;
    uint64_t content = 0;  // rows and scripts, the doubtful ones' too
    size_t row = 0;        // its row in the table, kept from its first member on
    // For the form against the bases (while the sure members' lengths
    // stay within its bound): their rows, bases and results.
    bool againstBases = true;
    Bytes prefixRows, bases, results;
  };
  struct Options {
    bool checked, compress, alwaysDelta, deltaGroups;
    uint64_t keepSourced;
  };
  static Encoded Encode(PayloadRecord record, Options options, WorkPool* pieces);
  void Place(const Encoded& encoded);
  void PlaceOwn(const Encoded& encoded);
  // The same for records with a source (sourced_record_writer.cc).
  static Encoded EncodeSourced(PayloadRecord record, Options options, WorkPool* pieces);
  void PlaceSourced(const Encoded& encoded);
  bool SameSourced(const Run& run, const Encoded& encoded);
  void AddToGroup(const Encoded& encoded);
  void CountMember(const PayloadRecord& record);
  static Bytes GroupBlock(const Group& group, bool withDoubtful);
  // The same members as a group against their bases; empty where they
  // are too long for it, or where `scripted`, the size of their scripts'
  // block, shows them changed too little for it to pay.
  static Bytes PrefixGroupBlock(const Group& group, bool withDoubtful, size_t scripted);
  void PlaceGroup();
  void PlaceReady(size_t keep, uint64_t keepBytes = UINT64_MAX);
  void Append(const uint8_t* data, size_t size);
  bool SameStored(const Run& run, const Bytes& stored, const uint8_t* raw, size_t rawLength);

  PayloadSink& sink_;
  uint64_t imageLength_;
  uint32_t edition_;
  bool checked_;
  bool compress_;
  bool alwaysDelta_ = false;
  bool deltaGroups_ = false;
  uint64_t keepSourced_ = uint64_t{64} << 20;
  std::unique_ptr<WorkPool> pool_;
  // A few threads of their own for sourced records, so that only a few
  // of their pieces and compression contexts are held at a time.
  std::unique_ptr<WorkPool> sourcedPool_;
  std::deque<std::future<Encoded>> pending_;  // in the order given
  std::deque<uint64_t> pendingSizes_;         // their data and base bytes
  uint64_t pendingBytes_ = 0;
  uint64_t length_ = 0;
  std::map<std::pair<Sha256Digest, uint64_t>, std::vector<Run>> runs_;
  std::vector<PatchRecord> table_;
  std::vector<BaseCheck> baseChecks_;
  PayloadSummary summary_;
  std::optional<Group> group_;
};

Bytes EncodeHeader(const PatchHeader& header);
Bytes EncodeRecord(const PatchRecord& record);

// Copies `patcher` to `output` and appends `payload`; the output is made
// executable and appears only once it is complete.
void WritePatchExecutable(const std::filesystem::path& patcher, const Payload& payload,
                          const std::filesystem::path& output);
// Copies `patcher` to `output` and appends raw bytes (for damaged payloads).
void WriteExecutableWithTail(const std::filesystem::path& patcher, const Bytes& tail,
                             const std::filesystem::path& output);

// Whether a file ends in the payload magic, as a patch executable does.
bool CarriesPayload(const Bytes& file);

}  // namespace authoring
