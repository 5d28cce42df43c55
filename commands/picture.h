// The picture holder: one graphic of one kind (bitmap, icon or metafile), or
// none. A load replaces the held graphic only when reading succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QImage>

#include "codecs/bitmap.h"
#include "codecs/registry.h"  // fileExtension, isBitmapFileName

namespace destreak {

enum class GraphicKind { None, Bitmap, Icon, Metafile };

class Picture {
 public:
  Picture();
  ~Picture();
  Picture(Picture&&) noexcept;
  Picture& operator=(Picture&&) noexcept;

  GraphicKind kind() const noexcept;
  std::int32_t widthPx() const noexcept;   // 0 when it holds none
  std::int32_t heightPx() const noexcept;

  // Reads the file by its extension (bmp, ico, wmf, emf; any case; the
  // registry's other formats are not the window's). On
  // failure throws and keeps the held graphic untouched.
  void loadFromFile(const std::string& path);
  // Holds `bitmap` as the graphic (used for the start-up picture and tests).
  void setBitmap(Bitmap bitmap);

  // The held bitmap; throws EInvalidOperation ("Impossible de modifier que les
  // images comportant un bitmap") when the graphic is an icon or a metafile.
  Bitmap& bitmap();
  const Bitmap& bitmap() const;

  // What to draw for an icon or a metafile (a neutral placeholder for the
  // latter); a null image for a bitmap or none.
  QImage displayImage() const;

  // Writes the held bitmap as a BMP file, replacing the file only once the
  // whole result is on disk (see atomic_file.h).
  // `sourcePath`, when given, names the file the picture was read from:
  // a `path` that names that same file is refused (see atomic_file.h).
  void saveToFile(const std::string& path, const std::string& sourcePath = {}) const;

 private:
  struct Graphic;
  std::unique_ptr<Graphic> graphic_;
};

}  // namespace destreak
