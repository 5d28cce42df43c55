#include "commands/result_name.h"

namespace destreak {
namespace {

// Bytes 10xxxxxx continue a UTF-8 sequence. Stepping back over them keeps a
// multi-byte character whole; a stray continuation byte in a malformed name
// simply joins the character before it, so the cut never leaves the string.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::size_t lengthLessCharacters(std::string_view text, int count) {
  std::size_t end = text.size();
  for (int i = 0; i < count && end > 0; ++i) {
    --end;
    while (end > 0 && isContinuation(text[end])) --end;
  }
  return end;
}

}  // namespace

std::string resultFileName(std::string_view fileName, std::string_view xText,
                           std::string_view yText) {
  std::string name(fileName.substr(0, lengthLessCharacters(fileName, 4)));
  name += 'o';
  name += xText;
  name += '_';
  name += yText;
  name += ".bmp";
  return name;
}

std::string resultFileNameIn(std::string_view folder, std::string_view fileName,
                             std::string_view xText, std::string_view yText) {
  const std::size_t slash = fileName.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + resultFileName(name, xText, yText);
}

}  // namespace destreak
