// Loading a file that is to be filtered straight away (destreak-cli's files,
// --estimate's too): as the window's Load, except that a bitmap larger than
// the planes is refused from its headers, before its pixel memory is taken.
// A small file may claim a picture of a gigabyte; the window's Load still
// holds any picture the reader accepts, and its Apply refuses it then.
#pragma once

#include <string>

#include "commands/picture.h"

namespace destreak {

// Throws EPictureTooLarge for a bitmap above kMaxPictureWidth x
// kMaxPictureHeight, else whatever Picture::loadFromFile throws.
void loadPictureForApply(Picture& picture, const std::string& path);

}  // namespace destreak
