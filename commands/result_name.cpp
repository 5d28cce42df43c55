#include "commands/result_name.h"

#include "codecs/registry.h"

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

namespace {

// fpack names its files m42.fits.fz: the result keeps both extensions,
// m42o5_-3.fits.fz, not m42.fitso5_-3.fz.
std::string resultExtension(std::string_view fileName) {
  std::string extension = fileExtension(fileName);
  if (extension.size() != 2 || (extension[0] | 0x20) != 'f' || (extension[1] | 0x20) != 'z') return extension;
  const std::string_view stem = fileName.substr(0, fileName.size() - extension.size() - 1);
  const CodecEntry* inner = codecFor(stem);
  if (inner == nullptr || inner->format != FileFormat::Fits) return extension;
  return fileExtension(stem) + '.' + extension;
}

}  // namespace

std::string sameFormResultFileName(std::string_view fileName, std::string_view xText, std::string_view yText) {
  const std::string extension = resultExtension(fileName);
  const bool hasDot = !extension.empty() || (!fileName.empty() && fileName.back() == '.');
  std::string name(fileName.substr(0, fileName.size() - extension.size() - (hasDot ? 1 : 0)));
  name += 'o';
  name += xText;
  name += '_';
  name += yText;
  if (hasDot) {
    name += '.';
    name += extension;
  }
  return name;
}

std::string resultPathFor(std::string_view fileName, std::string_view xText, std::string_view yText,
                          std::string_view folder, bool keepExtension) {
  auto named = [&](std::string_view name) {
    return keepExtension ? sameFormResultFileName(name, xText, yText) : resultFileName(name, xText, yText);
  };
  if (folder.empty()) return named(fileName);
  const std::size_t slash = fileName.rfind('/');
  std::string path(folder);
  if (path.back() != '/') path += '/';
  return path + named(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
}

}  // namespace destreak
