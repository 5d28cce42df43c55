// The open dialogs' filters: every format the codecs read and filter, each
// on its own and all together, by the registry's extensions.
#pragma once

#include <QString>

namespace destreak {

QString pictureFileFilters();

}  // namespace destreak
