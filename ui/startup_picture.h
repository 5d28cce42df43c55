// The start-up picture: the usage sheet the picture box holds at start,
// an 8-bit 720 x 480 BMP embedded in the program (resources/startup.bmp,
// made by tools/make_startup_picture).
#pragma once

#include <QByteArray>

#include "codecs/bitmap.h"

namespace destreak {

// The embedded file's bytes.
QByteArray startupPictureFile();

// The embedded file as a bitmap in its own format (8 bits, 256 colours,
// bottom-up); the empty bitmap if the embedded file is not of that form.
Bitmap startupBitmap();

}  // namespace destreak
