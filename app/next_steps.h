// What to do, in the words every reason on standard error ends with.
#pragma once

// Holds the closing advice for failure messages as shared constants. Each is a clause that starts
// in lower case and has no final full stop, so that it can follow other text in a sentence.
inline constexpr wchar_t kInDataFolder[] =
    L"run the patch in the game's data folder, the one that holds LINKDATA0.BIN to "
    L"LINKDATA3.BIN and LINKDATA.idx, or drop that folder onto the patch";
inline constexpr wchar_t kCloseOthers[] =
    L"close the game and every other program that may use its files (another copy of this "
    L"patch, an archive tool), then run the patch again";
// Gives the cause before the colon and the remedy after it, so a caller need not state the cause
// again.
inline constexpr wchar_t kMakeWritable[] =
    L"the file or its folder is read-only or not yours to change: clear the file's read-only "
    L"mark, or move the game out of a protected folder, then run the patch again";
inline constexpr wchar_t kRestoreGame[] =
    L"restore the game's files (the game's own verify or repair, or your backup), then run "
    L"the patch again";
inline constexpr wchar_t kDownloadAgain[] = L"download the patch again";
inline constexpr wchar_t kOtherVersion[] =
    L"this patch does not fit these game files (another version of the game, or a patch "
    L"applied already): check that the patch is meant for your version of the game";
