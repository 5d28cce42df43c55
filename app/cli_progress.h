// A one-line progress bar on a terminal, drawn from the passes' progress
// numbers, with the window's caption words beside it.
#pragma once

#include <cstdio>
#include <string>

#include "filter/progress.h"

namespace destreak::cli {

class TerminalProgress {
 public:
  // Draws only when `enabled` (the stream is a terminal).
  TerminalProgress(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled) {}

  // Starts a new picture; the label names it.
  void begin(std::string label);
  void update(filter::Phase phase, int percent);
  // Wipes the line so that messages start at the left margin.
  void clear();

 private:
  std::FILE* stream_;
  bool enabled_;
  bool drawn_ = false;
  std::string label_;
  int last_ = -1;  // phase * 1000 + percent of the line drawn
};

}  // namespace destreak::cli
