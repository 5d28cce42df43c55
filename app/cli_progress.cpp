#include "app/cli_progress.h"

#include <charconv>

namespace destreak::cli {

void TerminalProgress::begin(std::string label) {
  label_ = std::move(label);
  last_.clear();
}

void TerminalProgress::caption(std::string_view text) {
  if (!enabled_ || text == last_) return;
  last_ = std::string(text);
  // The percentage is the number between the last space and the "%".
  int percent = 0;
  const std::size_t space = text.rfind(' ');
  if (space != std::string_view::npos) {
    std::from_chars(text.data() + space + 1, text.data() + text.size(), percent);
  }
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  constexpr int kBarCells = 30;
  const int filled = percent * kBarCells / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarCells - filled), '.');
  std::fprintf(stream_, "\r\033[K[%s] %-17.*s %s", bar.c_str(), static_cast<int>(text.size()),
               text.data(), label_.c_str());
  std::fflush(stream_);
  drawn_ = true;
}

void TerminalProgress::clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stream_);
  std::fflush(stream_);
  drawn_ = false;
}

}  // namespace destreak::cli
