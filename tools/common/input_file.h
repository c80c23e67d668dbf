// Reading a whole input file (a manifest, a record's data, the patcher
// image) through the platform's file: regular files only, and no open ever
// waits, so a FIFO or device given as an input is refused at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The file's bytes; raises ToolError "cannot open WHATNAME: REASON" or
// "cannot read WHATNAME: REASON", where `what` says what the file is for
// ("manifest ", "patcher ").
std::vector<uint8_t> ReadInputFile(const std::filesystem::path& path, const std::string& what = "");
