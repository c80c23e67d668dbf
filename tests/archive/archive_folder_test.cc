// The archive folder: the paths it prints, and which of its modes keep
// which others out of the archive's files.
#include <gtest/gtest.h>

#include "archive/archive_folder.h"
#include "tests/support/temp_dir.h"
#include "tools/authoring/installation.h"

namespace {

using testing_support::TempDir;

TEST(ArchiveFolder, PathsAreJoinedAsThePatcherPrintsThem) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* part2;
    const wchar_t* journal;
  } const cases[] = {
      {L"", L"LINKDATA2.BIN", L"LINKDATA.undo"},
      {L"game", L"game/LINKDATA2.BIN", L"game/LINKDATA.undo"},
      {L"game/", L"game/LINKDATA2.BIN", L"game/LINKDATA.undo"},
      {L"C:\\game\\", L"C:\\game\\LINKDATA2.BIN", L"C:\\game\\LINKDATA.undo"},
  };
  for (const Case& c : cases) {
    const ArchiveFolder folder(c.folder);
    EXPECT_EQ(folder.PartPath(2), c.part2) << c.folder;
    EXPECT_EQ(folder.JournalPath(), c.journal) << c.folder;
    ASSERT_EQ(folder.ArchivePaths().size(), kArchiveFileCount);
    EXPECT_EQ(folder.ArchivePaths()[kIndexFileNumber], folder.IndexPath()) << c.folder;
  }
}

#ifndef _WIN32
// Under the POSIX locks (platform/file.h), a run, an undo and a status read
// each keep the others out while they hold the files, and an inspection
// gets in beside any of them. Two status reads keep each other out here
// and share on Windows: left out.
TEST(ArchiveFolder, ModesKeepEachOtherOut) {
  TempDir dir;
  const uint32_t counts[4] = {2, 2, 2, 2};
  authoring::Installation::WithCounts(counts).Write(dir.path());
  const ArchiveFolder folder(dir.path().wstring());
  struct Case {
    FolderMode holder, opener;
    bool opens;
  } const cases[] = {
      {FolderMode::kRun, FolderMode::kRun, false},
      {FolderMode::kRun, FolderMode::kUndo, false},
      {FolderMode::kRun, FolderMode::kStatus, false},
      {FolderMode::kRun, FolderMode::kInspect, true},
      {FolderMode::kUndo, FolderMode::kRun, false},
      {FolderMode::kUndo, FolderMode::kInspect, true},
      {FolderMode::kStatus, FolderMode::kRun, false},
      {FolderMode::kStatus, FolderMode::kUndo, false},
      {FolderMode::kStatus, FolderMode::kInspect, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "holder " << static_cast<int>(c.holder) << ", opener "
                                    << static_cast<int>(c.opener));
    for (unsigned file : {0u, kIndexFileNumber}) {
      CFile held, other;
      ASSERT_TRUE(folder.Open(file, held, c.holder));
      CFileException error;
      EXPECT_EQ(folder.Open(file, other, c.opener, &error), c.opens);
      if (!c.opens) {
        EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
      }
    }
    // A part view opens its index as its part: refused on the index too.
    CFile heldIndex;
    ASSERT_TRUE(folder.Open(kIndexFileNumber, heldIndex, c.holder));
    CMIROFile_BIN_ZD3 view;
    EXPECT_EQ(folder.OpenPart(1, view, c.opener), c.opens);
    EXPECT_EQ(view.IsOpen(), c.opens);
  }
}
#endif

}  // namespace
