// Paths from and to the UTF-8 text that the tools work in, whatever the
// platform's own path encoding is.
#pragma once

#include <filesystem>
#include <string>

std::filesystem::path PathFromUtf8(const std::string& text);
std::string PathToUtf8(const std::filesystem::path& path);
// The path as the wide string that the platform's CFile opens.
std::wstring PathToWide(const std::filesystem::path& path);
