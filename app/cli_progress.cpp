#include "app/cli_progress.h"

#include "commands/progress_caption.h"

namespace destreak::cli {

void TerminalProgress::begin(std::string label) {
  label_ = std::move(label);
  last_ = -1;
}

void TerminalProgress::update(filter::Phase phase, int percent) {
  const int key = static_cast<int>(phase) * 1000 + percent;
  if (!enabled_ || key == last_) return;
  last_ = key;
  const std::string text = progressCaption(phase, percent);
  percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  constexpr int kBarCells = 30;
  const int filled = percent * kBarCells / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarCells - filled), '.');
  std::fprintf(stream_, "\r\033[K[%s] %-17s %s", bar.c_str(), text.c_str(),
               label_.c_str());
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
