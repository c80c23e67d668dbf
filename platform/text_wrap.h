// Breaking a line for a person at word boundaries, so that a console
// narrower than the line does not cut words in two.
#pragma once

#include <string>

// `line` (without its end) broken at spaces into lines of at most `width`
// characters, each ended with '\n'; a word longer than `width` stands on
// a line of its own, whole. Width 0: the line as it is, ended.
std::wstring WrapAtWords(const std::wstring& line, unsigned width);
