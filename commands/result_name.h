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

// `<fileName without its extension>o<X text>_<Y text>.<its extension>`, the
// extension (registry.h's rule) as the source spells it: the name of a
// TIFF, PNG or FITS result, which keeps the source's form.
std::string sameFormResultFileName(std::string_view fileName, std::string_view xText, std::string_view yText);

// The result's path: the name by the rule above (`keepExtension`) or by
// resultFileName's, beside `fileName`, or made from its last component
// (after its last "/") in `folder` when that is not empty.
std::string resultPathFor(std::string_view fileName, std::string_view xText, std::string_view yText,
                          std::string_view folder, bool keepExtension);

}  // namespace destreak
