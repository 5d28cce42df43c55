#include "app/cli_progress.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <vector>

#include "app/cli_text.h"
#include "commands/progress_caption.h"

namespace destreak::cli {
namespace {

constexpr int kFullBarCells = 30;
constexpr int kFewestBarCells = 10;
constexpr int kCaptionColumns = 17;  // "Quantization 100%"
// "[", "] ", the caption and the space before the label: the line less the
// bar and the label.
constexpr int kFixedColumns = 4 + kCaptionColumns;
// The label keeps at least this much room before the bar gives any up.
constexpr int kLabelColumnsBeforeTheBarShrinks = 40;

// Asked at every redraw, so that a window resized during a run is followed.
int terminalColumns(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// The label as one entry per column: a UTF-8 character, or "?" for a
// control character (a newline in a file name would break the line) and
// for a byte that is not UTF-8. Wide characters are taken as one column.
std::vector<std::string> columnsOf(std::string_view label) {
  std::vector<std::string> columns;
  std::size_t at = 0;
  while (at < label.size()) {
    const std::size_t length = utf8SequenceLength(label.substr(at));
    const auto c = static_cast<unsigned char>(label[at]);
    if (length == 0 || c < 0x20 || c == 0x7F) {
      columns.emplace_back("?");
      ++at;
    } else {
      columns.emplace_back(label.substr(at, length));
      at += length;
    }
  }
  return columns;
}

// At most `room` columns: the start and the end of the label with "…"
// between them, two thirds of it the end, since a path's end is the file's
// name.
std::string fitLabel(std::string_view label, int room) {
  const std::vector<std::string> columns = columnsOf(label);
  const auto count = static_cast<int>(columns.size());
  std::string out;
  if (count <= room) {
    for (const std::string& c : columns) out += c;
    return out;
  }
  if (room <= 0) return out;
  const int kept = room - 1;
  const int head = kept / 3, tail = kept - head;
  for (int i = 0; i < head; ++i) out += columns[static_cast<std::size_t>(i)];
  out += "\u2026";
  for (int i = count - tail; i < count; ++i) out += columns[static_cast<std::size_t>(i)];
  return out;
}

}  // namespace

void TerminalProgress::begin(std::string label) {
  label_ = std::move(label);
  last_ = -1;
}

void TerminalProgress::update(filter::Phase phase, int percent) {
  const int key = static_cast<int>(phase) * 1000 + percent;
  if (!enabled_ || key == last_) return;
  last_ = key;
  std::string caption = progressCaption(phase, percent);
  caption.resize(std::max<std::size_t>(caption.size(), kCaptionColumns), ' ');
  percent = std::clamp(percent, 0, 100);

  // One column short of the width: writing the last column makes some
  // terminals wrap at once, and the bar must stay on its one line.
  const int usable = terminalColumns(stream_) - 1;
  const int barCells =
      std::clamp(usable - kFixedColumns - kLabelColumnsBeforeTheBarShrinks, kFewestBarCells, kFullBarCells);
  const int labelRoom = usable - kFixedColumns - barCells;
  std::string line;
  if (labelRoom < 0) {
    line = fitLabel(caption, usable);  // a very narrow terminal: the words alone
  } else {
    const int filled = percent * barCells / 100;
    line.push_back('[');
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(barCells - filled), '.');
    line.append("] ");
    line.append(caption);
    if (labelRoom > 0) {
      line.push_back(' ');
      line.append(fitLabel(label_, labelRoom));
    }
  }
  std::fprintf(stream_, "\r\033[K%s", line.c_str());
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
