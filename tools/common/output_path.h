// The one rule every output of the tools keeps: it never lands on a game
// archive's files, whatever folder it is in.
#pragma once

#include <filesystem>
#include <string>

// Raises ToolError, before anything is written, when `output` is named as
// a part (LINKDATA0.BIN to LINKDATA3.BIN), the index (LINKDATA.idx) or the
// undo journal (LINKDATA.undo) in any folder and any letter case, or is a
// link that leads to such a name (or nowhere that can be named). Names are
// read as Windows reads them: trailing dots and spaces, and a stream after
// a colon, do not make another file there. `shown` is the output as the
// user gave it.
void RefuseArchiveFileOutput(const std::filesystem::path& output, const std::string& shown);

// The same for standard output as an output ("-"), when it is a file the
// system can name: a shell's "> LINKDATA3.BIN" has cut that file already,
// but ">>" would have the bytes appended to it.
void RefuseArchiveFileAsStandardOutput();

// Whether `name` (one step of a path, UTF-8) names one of those six files.
bool IsArchiveFileName(const std::string& name);
