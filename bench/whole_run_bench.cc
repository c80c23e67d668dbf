// Whole-run benchmark: the real patch executable on a full-size generated
// installation. Generates (once, into a data folder) an installation of
// about 1 GiB with every entry of the reference layout, builds the same
// payload behind each patcher named on the command line, then runs each
// patch executable on a fresh copy of the installation, alternating between
// them, and reports wall time, the bytes the process read and wrote, its
// peak resident memory and the size of the undo journal it left.
//
// With --base-checks, each patcher also runs the same payload built with
// base checks (what a two-folder build carries): the generator knows every
// entry's bytes, so the checks are made from them. The two are alternated
// like two patchers, so that the cost of the checks shows in the medians.
//
// With --check, each run is followed by a dry run of the same executable
// (`--check`) on a fresh copy, measured the same way; it must leave the
// copy as it was, end as the real run ended, and it reports the most it
// held in memory.
//
// With --floor, the durable floor (bench/durable_floor: the least a
// crash-safe in-place patch must do) runs with the same patch executable on
// the same fresh copies, alternating with the patchers, and every archive
// must be byte-identical to the floor's. After the timed runs, one more run
// of each program under strace counts its flushes, opens and locks, so that
// tracing never slows a timed run. A summary table ends the report.
//
// With --base-checks the payload carries a check of every record's base.
// --records N, --expansions E and --motion M set the payload's size (N
// records in all, E of them on compressed entries, M motion records, the
// rest plain data; 300, 100 and 40 unless given); --whole-part P makes it
// one record for every entry of part P but its first, all of the
// compressed ones expanding. --motion-in-copy makes the data of one record
// on a compressed entry a motion entry and adds a motion record on that
// entry, which writes into the copy the expansion made. --large-entry MIB
// replaces the generated installation by bench/large_entry_case's (found
// beside this program: one compressed entry of MIB MiB among small ones)
// and the payload by one record of MIB MiB on that entry, which the run
// expands first. --scale F makes every entry of the generated installation
// F times as long (1 to 8; 4.25 makes it 4.18 GiB), generated once into a
// folder of its own. --untagged builds
// the payload without checks, as other builders leave it. The scale table of bench/scale_table.sh
// runs these cases.
//
// --payload raw|packed|both chooses how the replacement data is stored:
// raw, compressed where that pays (what the builder does, the default), or
// one patch of each per patcher. The durable floor reads raw payloads
// only: --floor makes it raw. --resize makes the records on compressed
// entries resize records, an eighth longer than their entries. --text-data
// makes every record's data text-like, as real game data compresses. The
// replacement data is left in DIR/replacement-data.bin and, with
// --keep-result, the archive that the first run left in DIR/result (and
// the patch executables, DIR/patch-N), for
// comparing the payload with gzip and xdelta3 (bench/patch_size_bench.sh).
//
//   whole_run_bench [--data DIR] [--runs N] [--check] [--base-checks] [--floor FLOOR]
//                   [--payload raw|packed|both] [--text-data] [--resize] [--keep-result]
//                   [--records N] [--expansions E] [--motion M] [--whole-part P] [--untagged]
//                   [--motion-in-copy] [--large-entry MIB] [--scale F]
//                   PATCHER [PATCHER...]
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/motion_locator.h"
#include "payload/piece_inflate.h"
#include "testing/subprocess.h"
#include "testing/transcript.h"
#include "tools/authoring/installation.h"
#include "tools/authoring/payload_builder.h"
#include "tools/authoring/record_compression.h"

namespace {

namespace fs = std::filesystem;
using authoring::Bytes;

// ---------------------------------------------------------------------------
// The generated installation.

enum class Kind { kPlain, kCompressed, kMotion };

// Deterministic, fast, and the same on every machine.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
};

struct EntryPlan {
  Kind kind = Kind::kPlain;
  uint64_t decodedSize = 0;
  uint64_t seed = 0;
};

// Entry sizes spread over three orders of magnitude (128 bytes to 215 KiB, most
// of them small), so that the whole archive is close to 1 GiB.
uint64_t PlainSize(Random& r) {
  const double exponent = r.Unit() * 11.75;  // 2^11.75 * 64 = about 215 KiB
  return static_cast<uint64_t>(64.0 * std::exp2(exponent)) & ~uint64_t{3};
}

// `scale` makes every entry that many times as long.
std::vector<EntryPlan> PlanPart(unsigned part, double scale = 1.0) {
  Random r(1000 + part);
  std::vector<EntryPlan> plan(authoring::kReferenceCounts[part]);
  for (uint32_t i = 0; i < plan.size(); ++i) {
    EntryPlan& e = plan[i];
    e.seed = part * 1000003ull + i;
    e.decodedSize = static_cast<uint64_t>(static_cast<double>(PlainSize(r) + 64) * scale) & ~3ull;
    if (i == 0) continue;  // part starts stay plain
    if (part == 2 && i % 6 == 3) {
      e.kind = Kind::kMotion;
    } else if (i % 12 == 7) {
      e.kind = Kind::kCompressed;
      // At least one full block.
      e.decodedSize = 0x4000 + e.decodedSize % static_cast<uint64_t>(0x20000 * scale);
    }
  }
  return plan;
}

// Text-like bytes that zlib compresses about four to one.
Bytes TextBytes(uint64_t seed, size_t length) {
  static const char* const kWords[] = {"model ", "texture ", "bone ", "frame ",  "0.125 ",
                                       "-3.5 ",  "vertex ",  "uv ",   "weight ", "\n"};
  Random r(seed);
  Bytes out;
  out.reserve(length + 16);
  while (out.size() < length) {
    const uint64_t v = r.Next();
    const char* w = kWords[v % 10];
    out.insert(out.end(), w, w + std::strlen(w));
    if ((v >> 8) % 5 == 0) {
      const std::string n = std::to_string((v >> 16) % 100000) + " ";
      out.insert(out.end(), n.begin(), n.end());
    }
  }
  out.resize(length);
  return out;
}

Bytes NoiseBytes(uint64_t seed, size_t length) {
  Random r(seed);
  Bytes out(length);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const uint64_t v = r.Next();
    std::memcpy(out.data() + i, &v, 8);
  }
  for (; i < length; ++i) out[i] = static_cast<uint8_t>(r.Next());
  return out;
}

Bytes MotionRegion(uint64_t seed) { return NoiseBytes(seed ^ 0xABCDEF, 0x8400); }

Bytes StoredBytes(const EntryPlan& e, uint64_t& size, uint64_t& compression) {
  switch (e.kind) {
    case Kind::kPlain:
      size = e.decodedSize;
      compression = 0;
      return NoiseBytes(e.seed, e.decodedSize);
    case Kind::kCompressed: {
      const auto spec = authoring::EntrySpec::Compressed(TextBytes(e.seed, e.decodedSize), 0x4000);
      size = spec.size;
      compression = spec.compression;
      return spec.stored;
    }
    case Kind::kMotion: {
      auto spec = authoring::EntrySpec::Motion(MotionRegion(e.seed), 3 + e.seed % 2,
                                               NoiseBytes(e.seed, e.decodedSize % 4096));
      size = spec.size;
      compression = 0;
      return std::move(spec.stored);
    }
  }
  return {};
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Writes the four parts and the index into `dir`, entry by entry.
void GenerateInstallation(const fs::path& dir, const std::array<std::vector<EntryPlan>, 4>& plans) {
  fs::create_directories(dir);
  Bytes index;
  for (unsigned part = 0; part < 4; ++part) {
    std::ofstream out(authoring::PartPath(dir, part), std::ios::binary | std::ios::trunc);
    Check(static_cast<bool>(out), "cannot create " + authoring::PartPath(dir, part).string());
    uint64_t at = 0;
    for (const EntryPlan& e : plans[part]) {
      uint64_t size = 0, compression = 0;
      const Bytes stored = StoredBytes(e, size, compression);
      authoring::PutLe64(index, at);
      authoring::PutLe64(index, size);
      authoring::PutLe64(index, stored.size());
      authoring::PutLe64(index, compression);
      out.write(reinterpret_cast<const char*>(stored.data()),
                static_cast<std::streamsize>(stored.size()));
      const uint64_t end = at + stored.size();
      const uint64_t next = (end + 15) / 16 * 16;
      static const char kZeros[16] = {};
      out.write(kZeros, static_cast<std::streamsize>(next - end));
      at = next;
    }
    Check(static_cast<bool>(out.flush()),
          "cannot write " + authoring::PartPath(dir, part).string());
  }
  authoring::WriteFile(authoring::IndexPath(dir), index);
}

// How many records of each kind the payload holds.
struct PayloadShape {
  unsigned expansions = 100, motion = 40, plain = 160;
  int wholePart = -1;  // 0 to 3: every entry of that part but its first
};

// Records on random entries: `shape.expansions` on compressed entries
// (each expands its entry), motion records, the rest plain data. With
// `resize`, the records on compressed entries are resize records, an
// eighth longer than their entry.
authoring::Payload MakePayload(const std::array<std::vector<EntryPlan>, 4>& plans, bool text,
                               bool resize, const PayloadShape& shape = {}) {
  authoring::Payload payload;
  payload.edition = 1;
  unsigned compressed = 0, motion = 0, plain = 0;
  unsigned wantCompressed = shape.expansions, wantMotion = shape.motion, wantPlain = shape.plain;
  if (shape.wholePart >= 0) {
    wantCompressed = wantMotion = wantPlain = 0;
    for (uint32_t i = 1; i < plans[shape.wholePart].size(); ++i) {
      const Kind kind = plans[shape.wholePart][i].kind;
      ++(kind == Kind::kCompressed ? wantCompressed
         : kind == Kind::kMotion   ? wantMotion
                                   : wantPlain);
    }
  }
  std::vector<std::vector<bool>> taken(4);
  for (unsigned part = 0; part < 4; ++part) taken[part].assign(plans[part].size(), false);
  Random r(77);
  uint32_t sweep = 0;
  while (compressed < wantCompressed || motion < wantMotion || plain < wantPlain) {
    const unsigned part = shape.wholePart >= 0 ? static_cast<unsigned>(shape.wholePart)
                                               : static_cast<unsigned>(r.Next() % 4);
    const auto& plan = plans[part];
    const uint32_t index = shape.wholePart >= 0
                               ? 1 + sweep++
                               : static_cast<uint32_t>(1 + r.Next() % (plan.size() - 1));
    Check(index < plan.size(), "the payload asks for more entries of a kind than there are");
    const EntryPlan& e = plan[index];
    if (taken[part][index]) continue;
    taken[part][index] = true;
    if (e.kind == Kind::kCompressed && compressed < wantCompressed) {
      ++compressed;
      const uint32_t length = e.decodedSize + (resize ? e.decodedSize / 8 : 0);
      payload.records.push_back({part, index, PATCH_TYPE_DATA, TextBytes(e.seed + 7, length)});
      payload.records.back().resize = resize;
    } else if (e.kind == Kind::kMotion && motion < wantMotion) {
      ++motion;
      payload.records.push_back(
          {part, index, PATCH_TYPE_MOTION,
           text ? TextBytes(e.seed + 7, 0x8400) : NoiseBytes(e.seed + 7, 0x8400)});
    } else if (e.kind == Kind::kPlain && plain < wantPlain) {
      ++plain;
      payload.records.push_back(
          {part, index, PATCH_TYPE_DATA,
           text ? TextBytes(e.seed + 7, e.decodedSize) : NoiseBytes(e.seed + 7, e.decodedSize)});
    }
  }
  return payload;
}

// Makes the first record on a compressed entry that can hold a motion
// region write a motion entry there, and adds a motion record on the same
// entry: it finds its region in the copy the first one wrote.
void AddMotionInCopy(authoring::Payload& payload,
                     const std::array<std::vector<EntryPlan>, 4>& plans) {
  constexpr uint32_t kHeader = MotionHeaderLengthFor(3);
  for (authoring::PayloadRecord& r : payload.records) {
    const EntryPlan& e = plans[r.partNumber][r.entryIndex];
    if (e.kind != Kind::kCompressed || r.resize || r.data.size() < kHeader + kMotionRegionSize)
      continue;
    r.data = authoring::EntrySpec::Motion(
                 NoiseBytes(e.seed + 11, kMotionRegionSize), 3,
                 TextBytes(e.seed + 13, r.data.size() - kHeader - kMotionRegionSize))
                 .stored;
    payload.records.push_back({r.partNumber, r.entryIndex, PATCH_TYPE_MOTION,
                               NoiseBytes(e.seed + 17, kMotionRegionSize)});
    return;
  }
  Check(false, "no record on a compressed entry can hold a motion region");
}

// The same payload with a base check on every record: the target's bytes
// as the generated installation holds them.
authoring::Payload WithBaseChecks(authoring::Payload payload,
                                  const std::array<std::vector<EntryPlan>, 4>& plans) {
  for (authoring::PayloadRecord& r : payload.records) {
    const EntryPlan& e = plans[r.partNumber][r.entryIndex];
    Bytes base;
    if (r.type == PATCH_TYPE_MOTION) {
      base = MotionRegion(e.seed);
    } else if (e.kind == Kind::kCompressed) {
      base = TextBytes(e.seed, e.decodedSize);
    } else {
      base = NoiseBytes(e.seed, e.decodedSize);
    }
    r.base = Sha256Of(base.data(), base.size());
  }
  return payload;
}

// ---------------------------------------------------------------------------
// Running and measuring.

struct Measurement {
  double seconds = 0;
  double cpuSeconds = 0;                   // user and system time of the child
  uint64_t rchar = 0, wchar = 0;           // bytes through read/write calls
  uint64_t readBytes = 0, writeBytes = 0;  // bytes to and from storage
  uint64_t syscr = 0, syscw = 0;
  long maxRssKiB = 0;
  int exitCode = -1;
  unsigned processed = 0, done = 0;
  std::string lastLine;
  uint64_t heldBytes = 0;    // a dry run's "held at most N bytes"
  std::string predictedEnd;  // a dry run's 'would end with "X"'
  uint64_t undoBytes = 0;    // the undo journal the run left in the folder
  uint32_t checksum = 0;     // of the archive the run left
};

// System calls counted in one traced run; `traced` false without strace.
struct CallCounts {
  bool traced = false;
  uint64_t flushes = 0;  // fsync, fdatasync, sync_file_range, msync
  uint64_t opens = 0;    // open, openat
  uint64_t locks = 0;    // flock, fcntl taking or dropping a lock
  uint64_t calls = 0;    // every system call
};

uint64_t Field(const std::string& text, const std::string& name) {
  const size_t at = text.find(name + ": ");
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size() + 2));
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `exe` in `dir` with standard input empty and standard output to
// `outputFile`. The counters are read while the child is a zombie, after
// it has done all its work and before it is reaped.
Measurement RunAndMeasure(const fs::path& exe, const std::vector<std::string>& args,
                          const fs::path& dir, const fs::path& outputFile, bool dryRun = false) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (dryRun) argv.push_back("--check");
  testing_support::SubprocessOptions options;
  options.cwd = dir;
  options.in = testing_support::Redirect::Null();
  options.out = testing_support::Redirect::File(outputFile);
  testing_support::Subprocess child = testing_support::Subprocess::Start(argv, options);
  child.WaitForEndUnreaped();
  const auto end = std::chrono::steady_clock::now();
  Measurement m;
  m.seconds = std::chrono::duration<double>(end - start).count();
  const std::string io = ReadText("/proc/" + std::to_string(child.pid()) + "/io");
  m.rchar = Field(io, "rchar");
  m.wchar = Field(io, "wchar");
  m.syscr = Field(io, "syscr");
  m.syscw = Field(io, "syscw");
  m.readBytes = Field(io, "read_bytes");
  m.writeBytes = Field(io, "write_bytes");
  rusage usage{};
  m.exitCode = child.Wait(&usage).code;
  m.maxRssKiB = usage.ru_maxrss;
  m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;

  const std::string output = ReadText(outputFile);
  for (const testing_support::RecordLine& record : testing_support::RecordLines(output)) {
    ++m.processed;
    if (record.outcome == "Done") ++m.done;
  }
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.rfind("Press Any Key", 0) != 0) m.lastLine = line;
    const std::string held = "The dry run held at most ";
    if (line.rfind(held, 0) == 0) m.heldBytes = std::stoull(line.substr(held.size()));
    const std::string end = "The patcher would end with \"";
    if (line.rfind(end, 0) == 0)
      m.predictedEnd = line.substr(end.size(), line.find("\" and exit status") - end.size());
  }
  if (dryRun) m.lastLine = m.predictedEnd;
  return m;
}

// Copies the installation and puts the copy on disk, so that the flushes
// the patcher makes carry only its own writes.
void FreshCopy(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  std::vector<fs::path> files;
  for (unsigned part = 0; part < 4; ++part) files.push_back(authoring::PartPath(to, part));
  files.push_back(authoring::IndexPath(to));
  for (const fs::path& file : files) {
    fs::copy_file(from / file.filename(), file);
    const int fd = open(file.c_str(), O_RDONLY);
    Check(fd >= 0 && fsync(fd) == 0, "cannot flush " + file.string());
    close(fd);
  }
  const int fd = open(to.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// One checksum over the five archive files, to show that every patcher
// leaves the same archive behind.
uint32_t ArchiveChecksum(const fs::path& dir) {
  uLong crc = crc32(0, nullptr, 0);
  std::vector<char> buffer(1 << 20);
  for (unsigned file = 0; file < 5; ++file) {
    std::ifstream in(file < 4 ? authoring::PartPath(dir, file) : authoring::IndexPath(dir),
                     std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
      crc =
          crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(in.gcount()));
  }
  return static_cast<uint32_t>(crc);
}

// strace's path, or empty when it is not installed.
std::string FindStrace() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "strace";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// Counts the calls in an `strace -f -o` log: each call's line starts with
// the process id and the call's name and its opening parenthesis (a call
// interrupted by another process's line ends "<unfinished ...>" and comes
// back as "<... name resumed>", which is not counted again).
CallCounts CountCalls(const fs::path& log) {
  CallCounts counts;
  counts.traced = true;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string pid, call;
    words >> pid;
    std::getline(words >> std::ws, call);
    const size_t paren = call.find('(');
    if (paren == std::string::npos || call.rfind("<...", 0) == 0) continue;
    const std::string name = call.substr(0, paren);
    ++counts.calls;
    if (name == "fsync" || name == "fdatasync" || name == "sync_file_range" || name == "msync")
      ++counts.flushes;
    else if (name == "open" || name == "openat")
      ++counts.opens;
    else if (name == "flock" || ((name == "fcntl" || name == "fcntl64") &&
                                 (call.find("F_SETLK") != std::string::npos ||
                                  call.find("F_OFD_SETLK") != std::string::npos)))
      ++counts.locks;
  }
  return counts;
}

// One untimed run of `exe` under strace, on a fresh copy.
CallCounts TraceRun(const std::string& strace, const fs::path& exe,
                    const std::vector<std::string>& args, const fs::path& original,
                    const fs::path& data, uint32_t expectedChecksum, bool& same) {
  const fs::path copy = data / "run";
  const fs::path log = data / "strace.log";
  FreshCopy(original, copy);
  // Every call is traced: the total is one of the figures.
  std::vector<std::string> argv{strace, "-f", "-qq", "-o", log.string(), exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  testing_support::SubprocessOptions options;
  options.cwd = copy;
  options.in = testing_support::Redirect::Null();
  options.out = testing_support::Redirect::File(data / "run-output.txt");
  const int code = testing_support::Subprocess::Start(argv, options).Wait().code;
  same = code == 0 && ArchiveChecksum(copy) == expectedChecksum;
  CallCounts counts = CountCalls(log);
  fs::remove(log);
  fs::remove_all(copy);
  return counts;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Usage() {
  std::cerr << "Usage: whole_run_bench [--data DIR] [--runs N] [--check] [--base-checks]\n"
               "                       [--floor FLOOR] PATCHER [PATCHER...]\n"
               "Generates an installation of about 1 GiB in DIR (default\n"
               "/tmp/whole-run-bench; kept for later runs, delete it when done), builds\n"
               "the same payload behind each PATCHER and runs each one N times (default\n"
               "5, or 7 with --floor) on a fresh copy, alternating between them. --check\n"
               "adds a dry run (PATCH --check) of each after each run. --floor runs the\n"
               "durable floor program FLOOR with the first patch alternately with them,\n"
               "requires byte-identical archives, counts each one's flushes, opens and\n"
               "locks in one more run under strace and prints a summary table.\n"
               "--base-checks builds the payload with a base check on every record.\n"
               "See the head of the source for --payload, --text-data, --keep-result,\n"
               "--records, --expansions, --motion, --whole-part, --untagged and\n"
               "--motion-in-copy.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data = "/tmp/whole-run-bench";
  int runs = 0;
  bool check = false;
  fs::path floor;
  bool baseChecks = false;
  std::string storage = "packed";
  bool textData = false, keepResult = false, resize = false, untagged = false;
  bool motionInCopy = false;
  unsigned long largeMiB = 0;
  double scale = 1.0;
  PayloadShape shape;
  int records = -1;
  std::vector<fs::path> patchers;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--check") {
      check = true;
    } else if (arg == "--base-checks") {
      baseChecks = true;
    } else if (arg == "--payload" && i + 1 < argc) {
      storage = argv[++i];
      if (storage != "raw" && storage != "packed" && storage != "both") return Usage();
    } else if (arg == "--text-data") {
      textData = true;
    } else if (arg == "--resize") {
      resize = true;
    } else if (arg == "--records" && i + 1 < argc) {
      records = std::atoi(argv[++i]);
    } else if (arg == "--expansions" && i + 1 < argc) {
      shape.expansions = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (arg == "--motion" && i + 1 < argc) {
      shape.motion = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (arg == "--whole-part" && i + 1 < argc) {
      shape.wholePart = std::atoi(argv[++i]);
      if (shape.wholePart < 0 || shape.wholePart > 3) return Usage();
    } else if (arg == "--untagged") {
      untagged = true;
    } else if (arg == "--motion-in-copy") {
      motionInCopy = true;
    } else if (arg == "--scale" && i + 1 < argc) {
      scale = std::atof(argv[++i]);
      if (!(scale >= 1.0 && scale <= 8.0)) return Usage();
    } else if (arg == "--large-entry" && i + 1 < argc) {
      largeMiB = std::strtoul(argv[++i], nullptr, 10);
      if (largeMiB == 0 || largeMiB > 4000) return Usage();
    } else if (arg == "--keep-result") {
      keepResult = true;
    } else if (arg == "--floor" && i + 1 < argc) {
      floor = fs::absolute(argv[++i]);
    } else if (arg.rfind("--", 0) == 0) {
      return Usage();
    } else {
      patchers.push_back(fs::absolute(arg));
    }
  }
  if (records >= 0) {
    if (static_cast<unsigned>(records) < shape.expansions + shape.motion) return Usage();
    shape.plain = static_cast<unsigned>(records) - shape.expansions - shape.motion;
  } else {
    shape.plain = 300 - std::min(300u, shape.expansions + shape.motion);
  }
  // Base checks live in checked payloads only.
  if (untagged && baseChecks) return Usage();
  // The generated bases know nothing of a motion region in a copy.
  if ((motionInCopy || largeMiB != 0) && baseChecks) return Usage();
  if (runs == 0) runs = floor.empty() ? 5 : 7;
  if (patchers.empty() || runs < 1) return Usage();
  // The floor program reads raw records only.
  if (!floor.empty()) storage = "raw";

  try {
    std::array<std::vector<EntryPlan>, 4> plans;
    for (unsigned part = 0; part < 4; ++part) plans[part] = PlanPart(part, scale);
    const std::string large = "large-entry-" + std::to_string(largeMiB);
    std::ostringstream scaled;
    scaled << "installation-x" << scale;
    const fs::path original = largeMiB != 0  ? data / large
                              : scale != 1.0 ? data / scaled.str()
                                             : data / "installation";
    if (largeMiB != 0 && !fs::exists(data / (large + ".stamp"))) {
      // large_entry_case writes a game folder and a patch: the folder is kept.
      const fs::path made = data / (large + "-made");
      fs::remove_all(made);
      fs::remove_all(original);
      fs::create_directories(made);
      const std::string command =
          (fs::absolute(argv[0]).parent_path() / "large_entry_case").string() + " '" +
          patchers[0].string() + "' '" + made.string() + "' " + std::to_string(largeMiB);
      Check(std::system(command.c_str()) == 0, "large_entry_case failed");
      fs::rename(made / "game", original);
      fs::remove_all(made);
      authoring::WriteFile(data / (large + ".stamp"), {});
    }
    // Names the generator's version: a changed layout is generated afresh.
    const fs::path stamp = data / "installation-2.complete";
    if (largeMiB == 0 && scale != 1.0 && !fs::exists(data / (scaled.str() + ".stamp"))) {
      std::cout << "Generating the installation in " << original << "...\n" << std::flush;
      fs::remove_all(original);
      GenerateInstallation(original, plans);
      authoring::WriteFile(data / (scaled.str() + ".stamp"), {});
    }
    if (largeMiB == 0 && scale == 1.0 && !fs::exists(stamp)) {
      std::cout << "Generating the installation in " << original << "...\n" << std::flush;
      fs::create_directories(data);
      const auto t0 = std::chrono::steady_clock::now();
      fs::remove_all(original);
      for (const auto& e : fs::directory_iterator(data))
        if (e.path().extension() == ".complete") fs::remove(e.path());
      GenerateInstallation(original, plans);
      authoring::WriteFile(stamp, {});
      std::cout << "  took "
                << std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
                << " s\n";
    }
    uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(original)) total += e.file_size();
    unsigned compressedEntries = 0, motionEntries = 0, entries = 0;
    for (const auto& plan : plans)
      for (const EntryPlan& e : plan) {
        ++entries;
        compressedEntries += e.kind == Kind::kCompressed;
        motionEntries += e.kind == Kind::kMotion;
      }
    std::vector<fs::path> exes;
    std::vector<std::string> labels;
    {
      authoring::Payload payload = MakePayload(plans, textData, resize, shape);
      if (motionInCopy) AddMotionInCopy(payload, plans);
      // large_entry_case's entry: part 1, entry 50.
      if (largeMiB != 0)
        payload.records = {{1, 50, PATCH_TYPE_DATA, Bytes(size_t{largeMiB} << 20, 0x3C)}};
      payload.checked = !untagged;
      if (baseChecks) payload = WithBaseChecks(std::move(payload), plans);
      Bytes all;
      for (const auto& r : payload.records) all.insert(all.end(), r.data.begin(), r.data.end());
      authoring::WriteFile(data / "replacement-data.bin", all);
      unsigned onCompressed = 0, motionRecords = 0;
      for (const auto& rec : payload.records) {
        onCompressed += rec.type == PATCH_TYPE_DATA &&
                        plans[rec.partNumber][rec.entryIndex].kind == Kind::kCompressed;
        motionRecords += rec.type == PATCH_TYPE_MOTION;
      }
      std::cout << "Installation: " << total << " bytes, " << entries << " entries ("
                << compressedEntries << " compressed, " << motionEntries << " motion)\n"
                << "Payload: " << payload.records.size() << " records (" << onCompressed
                << " on compressed entries" << (resize ? ", resized" : "") << ", " << motionRecords
                << " motion, " << payload.records.size() - onCompressed - motionRecords
                << " plain, "
                << (untagged     ? "untagged"
                    : baseChecks ? "checked, with base checks"
                                 : "checked")
                << "), " << all.size() << " bytes of "
                << (textData ? "text-like" : "noise and text") << " data\n";
      // One patch per patcher and storage.
      for (size_t i = 0; i < patchers.size(); ++i) {
        for (const bool packed : {false, true}) {
          if (storage != "both" && (storage == "packed") != packed) continue;
          payload.compress = packed && !untagged;
          exes.push_back(data / ("patch-" + std::to_string(exes.size())));
          labels.push_back(std::to_string(i) + (packed ? "z" : "r") + " (" + patchers[i].string() +
                           ")");
          authoring::WritePatchExecutable(patchers[i], payload, exes.back());
          std::cout << "Patch " << labels.back() << ": payload "
                    << fs::file_size(exes.back()) - fs::file_size(patchers[i]) << " bytes ("
                    << (packed ? "compressed where that pays" : "raw") << ")\n";
        }
      }
    }
    // A child's peak memory counts what it had before its exec, a copy of
    // this process: hand the payload's memory back first, and say what is
    // left, below which no figure means anything.
    malloc_trim(0);
    const std::string self = ReadText("/proc/self/status");
    const size_t rssAt = self.find("VmRSS:");
    const long benchRss = rssAt == std::string::npos ? 0 : std::stol(self.substr(rssAt + 6));
    std::cout << "This process holds " << benchRss
              << " KiB: a peak memory at or below it is this process's, not the program's\n";

    // The programs run in turn: the patches, then the floor with the first
    // patch's payload.
    struct Program {
      std::string name;
      fs::path exe;
      std::vector<std::string> args;
      std::string journal;
    };
    std::vector<Program> programs;
    for (size_t i = 0; i < exes.size(); ++i)
      programs.push_back({"patcher " + labels[i], exes[i], {}, "LINKDATA.undo"});
    if (!floor.empty())
      programs.push_back(
          {"floor (" + floor.string() + ")", floor, {exes[0].string()}, "durable_floor.journal"});

    std::vector<std::vector<Measurement>> results(programs.size());
    uint32_t expectedChecksum = 0;
    bool haveChecksum = false;
    int status = 0;
    std::printf("%-4s %-8s %9s %7s %12s %12s %12s %12s %8s %8s %10s  %s\n", "run", "program",
                "wall s", "cpu s", "rchar", "wchar", "read_bytes", "write_bytes", "syscr", "syscw",
                "maxrss KiB", "done/records, final line");
    for (int run = 0; run < runs; ++run) {
      for (size_t k = 0; k < programs.size(); ++k) {
        // Alternate the order too, so that neither build always runs first.
        const size_t i = run % 2 == 0 ? k : programs.size() - 1 - k;
        const Program& program = programs[i];
        const fs::path copy = data / "run";
        FreshCopy(original, copy);
        Measurement m = RunAndMeasure(program.exe, program.args, copy, data / "run-output.txt");
        if (fs::exists(copy / program.journal)) m.undoBytes = fs::file_size(copy / program.journal);
        const uint32_t checksum = ArchiveChecksum(copy);
        m.checksum = checksum;
        if (!haveChecksum) {
          expectedChecksum = checksum;
          haveChecksum = true;
        }
        std::printf(
            "%-4d %-8s %9.3f %7.3f %12llu %12llu %12llu %12llu %8llu %8llu %10ld  %u/%u, %s%s\n",
            run, i < exes.size() ? std::to_string(i).c_str() : "floor", m.seconds, m.cpuSeconds,
            static_cast<unsigned long long>(m.rchar), static_cast<unsigned long long>(m.wchar),
            static_cast<unsigned long long>(m.readBytes),
            static_cast<unsigned long long>(m.writeBytes), static_cast<unsigned long long>(m.syscr),
            static_cast<unsigned long long>(m.syscw), m.maxRssKiB, m.done, m.processed,
            m.lastLine.c_str(), checksum == expectedChecksum ? "" : "  (ARCHIVE DIFFERS)");
        std::fflush(stdout);
        if (m.exitCode != 0 || checksum != expectedChecksum) status = 1;
        results[i].push_back(m);
        if (keepResult && run == 0 && k == 0) {
          fs::remove_all(data / "result");
          fs::rename(copy, data / "result");
        }
        fs::remove_all(copy);
        if (!check || i >= exes.size()) continue;
        // The dry run: nothing written, the same end, and what it held.
        FreshCopy(original, copy);
        const uint32_t untouched = ArchiveChecksum(copy);
        const Measurement d = RunAndMeasure(exes[i], {}, copy, data / "run-output.txt", true);
        const bool same = ArchiveChecksum(copy) == untouched &&
                          !fs::exists(copy / "LINKDATA.undo") && d.lastLine == m.lastLine &&
                          d.exitCode == m.exitCode;
        std::printf(
            "%-4d %-8s %9.3f %12llu %12llu %12llu %12llu %8llu %8llu %10ld  %u/%u, %s; "
            "held %llu bytes%s\n",
            run, ("check " + labels[i]).c_str(), d.seconds,
            static_cast<unsigned long long>(d.rchar), static_cast<unsigned long long>(d.wchar),
            static_cast<unsigned long long>(d.readBytes),
            static_cast<unsigned long long>(d.writeBytes), static_cast<unsigned long long>(d.syscr),
            static_cast<unsigned long long>(d.syscw), d.maxRssKiB, d.done, d.processed,
            d.lastLine.c_str(), static_cast<unsigned long long>(d.heldBytes),
            same ? "" : "  (DRY RUN DIFFERS)");
        std::fflush(stdout);
        if (!same) status = 1;
        fs::remove_all(copy);
      }
    }
    std::printf("\n");
    for (size_t i = 0; i < programs.size(); ++i) {
      std::vector<double> wall, cpu;
      long rss = 0;
      for (const Measurement& m : results[i]) {
        wall.push_back(m.seconds);
        cpu.push_back(m.cpuSeconds);
        rss = std::max(rss, m.maxRssKiB);
      }
      const Measurement& first = results[i].front();
      std::printf(
          "%s: wall median %.3f s, min %.3f s, max %.3f s; cpu median %.3f s; "
          "reads %llu bytes, writes %llu bytes (%llu to storage); peak memory %ld KiB; "
          "journal %llu bytes\n",
          programs[i].name.c_str(), Median(wall), *std::min_element(wall.begin(), wall.end()),
          *std::max_element(wall.begin(), wall.end()), Median(cpu),
          static_cast<unsigned long long>(first.rchar),
          static_cast<unsigned long long>(first.wchar),
          static_cast<unsigned long long>(first.writeBytes), rss,
          static_cast<unsigned long long>(first.undoBytes));
    }
    if (!floor.empty()) {
      // The calls each program makes, counted outside the timed runs.
      const std::string strace = FindStrace();
      std::vector<CallCounts> calls(programs.size());
      if (strace.empty()) {
        std::printf("\nstrace is not installed: flushes: n/a\n");
      } else {
        for (size_t i = 0; i < programs.size(); ++i) {
          bool same = false;
          calls[i] = TraceRun(strace, programs[i].exe, programs[i].args, original, data,
                              results[i].front().checksum, same);
          if (!same) {
            std::printf("%s: the traced run ended otherwise than the timed ones\n",
                        programs[i].name.c_str());
            status = 1;
          }
        }
      }
      const size_t f = programs.size() - 1;
      const uint32_t floorChecksum = results[f].front().checksum;
      for (size_t i = 0; i < f; ++i)
        for (const Measurement& m : results[i])
          if (m.checksum != floorChecksum) {
            std::printf("%s: the archive differs from the floor's\n", programs[i].name.c_str());
            status = 1;
            break;
          }
      const auto count = [](const CallCounts& c, uint64_t v) {
        return c.traced ? std::to_string(v) : std::string("n/a");
      };
      std::printf("\n%-10s %10s %8s %12s %12s %6s %6s %8s %10s\n", "program", "wall s", "flushes",
                  "read bytes", "written", "opens", "locks", "calls", "peak KiB");
      std::vector<double> medians;
      for (size_t i = 0; i < programs.size(); ++i) {
        std::vector<double> wall;
        long rss = 0;
        for (const Measurement& m : results[i]) {
          wall.push_back(m.seconds);
          rss = std::max(rss, m.maxRssKiB);
        }
        medians.push_back(Median(wall));
        const Measurement& first = results[i].front();
        std::printf(
            "%-10s %10.3f %8s %12llu %12llu %6s %6s %8s %10ld\n",
            i == f ? "floor" : ("patcher " + std::to_string(i)).c_str(), medians.back(),
            count(calls[i], calls[i].flushes).c_str(), static_cast<unsigned long long>(first.rchar),
            static_cast<unsigned long long>(first.wchar), count(calls[i], calls[i].opens).c_str(),
            count(calls[i], calls[i].locks).c_str(), count(calls[i], calls[i].calls).c_str(), rss);
      }
      // One line per patcher that bench/scale_table.sh gathers.
      for (size_t i = 0; i < f; ++i)
        std::printf("patcher %zu / floor: wall %.2fx, bytes read %.2fx, flushes %s, calls %s\n", i,
                    medians[i] / medians[f],
                    static_cast<double>(results[i].front().rchar) /
                        static_cast<double>(results[f].front().rchar),
                    count(calls[i], calls[i].flushes).c_str(),
                    calls[i].traced && calls[f].calls > 0
                        ? (std::to_string(static_cast<double>(calls[i].calls) /
                                          static_cast<double>(calls[f].calls))
                               .substr(0, 4) +
                           "x")
                              .c_str()
                        : "n/a");
    }
    fs::remove(data / "run-output.txt");
    if (!keepResult)
      for (const fs::path& exe : exes) fs::remove(exe);
    return status;
  } catch (const std::exception& e) {
    std::cerr << "whole_run_bench: " << e.what() << "\n";
    return 2;
  }
}
