// The name of the file that Apply writes.
#pragma once

#include <string>
#include <string_view>

namespace destreak {

// base + "o" + xText + "_" + yText + ".bmp", base being `fileName` less its
// last 4 characters, whatever they are (empty when it has 4 or fewer). The
// texts go in as typed. `fileName` is UTF-8, so a character is a code point,
// not a byte. An empty `fileName` gives a name relative to the current
// directory.
std::string resultFileName(std::string_view fileName, std::string_view xText,
                           std::string_view yText);

// The same name made from `fileName`'s last component (after its last "/"),
// in `folder` instead of beside the file.
std::string resultFileNameIn(std::string_view folder, std::string_view fileName,
                             std::string_view xText, std::string_view yText);

}  // namespace destreak
