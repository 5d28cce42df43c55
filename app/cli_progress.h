// A one-line progress bar on a terminal, fed with the passes' captions
// ("Quantization 12%", "Computing 40%").
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace destreak::cli {

class TerminalProgress {
 public:
  // Draws only when `enabled` (the stream is a terminal).
  TerminalProgress(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled) {}

  // Starts a new picture; the label names it.
  void begin(std::string label);
  void caption(std::string_view text);
  // Wipes the line so that messages start at the left margin.
  void clear();

 private:
  std::FILE* stream_;
  bool enabled_;
  bool drawn_ = false;
  std::string label_;
  std::string last_;
};

}  // namespace destreak::cli
