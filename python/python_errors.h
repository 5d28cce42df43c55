// The engine's errors as Python exceptions, with destreak-cli's English
// text: bad values (a step text, X = Y = 0, a picture too large, a damaged
// file, an option a format does not take) are ValueError, files that cannot
// be opened or written OSError, memory MemoryError, and a trail that cannot
// be measured or no step that helps destreak.TrailError (a ValueError).
#pragma once

#include <pybind11/pybind11.h>

namespace destreak::python {

void registerErrors(pybind11::module_& module);

}  // namespace destreak::python
