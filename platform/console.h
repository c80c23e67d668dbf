// Console output and the closing one-character read.
#pragma once

#include <cstdint>
#include <string>

// One formatted message to standard output, flushed at once. The format
// knows %s (a wide string), %d, %u and %%; texts are plain ASCII.
void ConsolePrintf(const wchar_t* format, ...);

// One line for a person on standard error, after the standard-output line
// it explains: which file, the system's reason, what to do. Standard
// output never carries it, so the run's own lines stay as they are. On a
// terminal narrower than the line it is broken at word boundaries.
void ConsoleExplain(const std::wstring& line);

// A line for a person on standard error that explains no line of the
// run's: what runs, and where. Written only when standard error is a
// terminal, and dropped while the console is captured.
void ConsoleNote(const std::wstring& line);

// The console window's title (Windows); nothing where a terminal keeps
// its own.
void ConsoleSetTitle(const std::wstring& title);

// A status for a person waiting (progress), drawn in place on standard
// error only when that is a terminal and nothing is being captured; empty
// clears it. It is cleared before every standard-output message, so the
// console never keeps it once the run's lines continue.
void ConsoleStatus(const std::wstring& text);

// True when nothing has been printed yet or the last message ended a line.
bool ConsoleAtLineStart();

// While alive, messages are kept in text() instead of being printed, and
// explanations in explanations() (a dry run shows the lines of its run
// after its own words, and then what they mean). One at a time.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  const std::wstring& text() const { return text_; }
  const std::wstring& explanations() const { return explanations_; }

 private:
  friend void ConsolePrintf(const wchar_t* format, ...);
  friend void ConsoleExplain(const std::wstring& line);
  std::wstring text_;
  std::wstring explanations_;
  bool atLineStart_;  // the console's, given back at the end
};

// Whether the program has a console window of its own, which closes when
// it ends (Windows: started by a double-click or a drop, the console's only
// process). Never on POSIX, where a terminal outlives the program.
bool ConsoleIsOwnWindow();

// Reads one character from standard input and discards it; returns at
// once at the end of input.
void ConsoleReadChar();
