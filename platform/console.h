// Console output and the closing one-character read.
#pragma once

#include <string>

// One formatted message to standard output, flushed at once. The format
// knows %s (a wide string), %d, %u and %%; texts are plain ASCII.
void ConsolePrintf(const wchar_t* format, ...);

// True when nothing has been printed yet or the last message ended a line.
bool ConsoleAtLineStart();

// While alive, messages are kept in text() instead of being printed (a
// dry run shows the lines of its run after its own words). One at a time.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  const std::wstring& text() const { return text_; }

 private:
  friend void ConsolePrintf(const wchar_t* format, ...);
  std::wstring text_;
  bool atLineStart_;  // the console's, given back at the end
};

// Reads one character from standard input and discards it; returns at
// once at the end of input.
void ConsoleReadChar();
