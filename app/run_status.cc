#include "app/run_status.h"

#include <array>
#include <cstdio>

#include "app/undo_newest_run.h"
#include "archive/archive_folder.h"
#include "journal/undo_journal_scan.h"
#include "platform/safe_text.h"
#include "platform/text.h"

void SplitRunName(const std::string& name, StatusRun& run) {
  std::string rest = name;
  run.file = name;
  // `DESCRIPTION (FILE)`, as a run names itself when its patch has metadata.
  const size_t open = rest.rfind(" (");
  if (rest.empty() || rest.back() != ')' || open == std::string::npos) return;
  run.file = rest.substr(open + 2, rest.size() - open - 3);
  rest.resize(open);
  if (!rest.empty() && rest[0] == '"') {
    const size_t close = rest.rfind('"');
    if (close == 0) return;
    run.title = rest.substr(1, close - 1);
    rest.erase(0, close + 1);
  }
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  if (rest.rfind("version ", 0) == 0) {
    const size_t by = rest.find(" by ");
    run.version = rest.substr(8, by == std::string::npos ? std::string::npos : by - 8);
    rest = by == std::string::npos ? std::string() : rest.substr(by + 1);
  }
  if (rest.rfind("by ", 0) == 0) run.author = rest.substr(3);
}

std::wstring RunTitle(const UndoRecord& record) {
  StatusRun run;
  SplitRunName(record.patchName, run);
  const std::string& name = run.title ? *run.title : run.file;
  return name.empty() ? L"a patch" : SafeText(Utf8ToWide(name));
}

StatusReport ReadRunStatus(const std::wstring& folderPath) {
  StatusReport report;
  const auto fail = [&report](std::wstring message) {
    report.ok = false;
    report.message = std::move(message);
    return report;
  };
  const ArchiveFolder folder(folderPath);
  CFile journal;
  const std::wstring& journalPath = folder.JournalPath();
  CFileException error;
  if (!folder.Open(kJournalFileNumber, journal, FolderMode::kStatus, &error)) {
    if (error.m_cause == CFileException::fileNotFound) return report;
    return fail(L"Can't open " + journalPath + L"\n");
  }
  const JournalScan scan = ScanJournal(journal, SavedBytes::kLeaveInFile);
  if (!scan.ok())
    return fail(L"Damaged undo data in " + journalPath + L" (" + Utf8ToWide(scan.problem) + L")\n");
  if (scan.records.empty()) return report;

  ArchiveFiles archive;
  std::array<CFile, kArchiveFileCount>& files = archive.file;
  for (unsigned f = 0; f < kArchiveFileCount; ++f)
    if (!folder.Open(f, files[f], FolderMode::kStatus))
      return fail(L"Can't open " + folder.Path(f) + L"\n");
  const std::vector<RunState> states = RecordedRunStates(scan, archive.set());
  const uint64_t indexLength = files[kIndexFileNumber].GetLength();
  if (indexLength > 0xFFFFFFFFull)
    return fail(L"Can't open " + files[kIndexFileNumber].GetFilePath() + L"\n");
  std::vector<IndexEntry> index(static_cast<size_t>(indexLength / sizeof(IndexEntry)));
  files[kIndexFileNumber].ReadExactlyAt(0, index.data(), index.size() * sizeof(IndexEntry));
  for (size_t r = 0; r < states.size(); ++r) {
    const UndoRecord& record = scan.records[r];
    StatusRun run;
    run.number = static_cast<unsigned>(r + 1);
    SplitRunName(record.patchName, run);
    run.time = record.time;
    run.entries = EntriesOfRun(record, index);
    run.state = states[r];
    report.runs.push_back(std::move(run));
  }
  return report;
}

namespace {

std::wstring Wide(const std::string& text) { return SafeText(Utf8ToWide(text)); }

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string OrNull(const std::optional<std::string>& text) { return text ? Quoted(*text) : "null"; }

}  // namespace

std::wstring StatusText(const StatusReport& report) {
  if (report.runs.empty()) return L"No patch run is recorded here\n";
  std::wstring text;
  for (const StatusRun& run : report.runs) {
    std::wstring line = std::to_wstring(run.number) + L". ";
    line += run.title ? L"\"" + Wide(*run.title) + L"\"" : Wide(run.file);
    if (run.version) line += L" version " + Wide(*run.version);
    if (run.author) line += L" by " + Wide(*run.author);
    if (run.title) line += L" (" + Wide(run.file) + L")";
    line += L", " + FormatRunTime(run.time) + L": " + Utf8ToWide(RunStateName(run.state)) + L"\n";
    line += L"   ";
    line +=
        std::to_wstring(run.entries.size()) + (run.entries.size() == 1 ? L" entry:" : L" entries:");
    for (const RunEntry& e : run.entries)
      line += L" " + std::to_wstring(e.part) + L"/" + std::to_wstring(e.entry);
    text += line + L"\n";
  }
  return text;
}

std::string StatusJson(const StatusReport& report) {
  std::string out = "{\"runs\":[";
  for (const StatusRun& run : report.runs) {
    if (run.number > 1) out += ",";
    out += "{\"run\":" + std::to_string(run.number) + ",\"file\":" + Quoted(run.file) +
           ",\"title\":" + OrNull(run.title) + ",\"version\":" + OrNull(run.version) +
           ",\"author\":" + OrNull(run.author) +
           ",\"date\":" + Quoted(WideToUtf8(FormatRunTime(run.time))) + ",\"entries\":[";
    for (size_t i = 0; i < run.entries.size(); ++i) {
      if (i > 0) out += ",";
      out += "{\"part\":" + std::to_string(run.entries[i].part) +
             ",\"entry\":" + std::to_string(run.entries[i].entry) + "}";
    }
    out += "],\"state\":" + Quoted(RunStateName(run.state)) + "}";
  }
  return out + "]}\n";
}
