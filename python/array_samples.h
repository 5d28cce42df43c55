// numpy arrays as the engine's samples: an (H, W) or (H, W, C) array of one
// of the codecs' sample types, at any strides numpy gives it (a crop, a
// transpose, a flip, FITS planes seen as (H, W, C)), read where it lies.
// The result is always a new C-ordered array.
#pragma once

#include <pybind11/numpy.h>

#include <cstdint>

#include "codecs/sample_picture.h"
#include "model/sample_view.h"

namespace destreak::python {

namespace py = pybind11;

// The view of `array`. Throws py::type_error for a type the codecs do not
// have, py::value_error for another number of dimensions or channels, a
// byte order other than the machine's, or samples not aligned on their
// size, and EPictureTooLarge above destreak-cli's size limit.
ConstSamples arraySamples(const py::array& array);

// A new C-ordered array of the source's shape and type that the pass
// writes its result into. Taken with the GIL held; numpy's MemoryError
// when it cannot be had.
class ResultArray {
 public:
  ResultArray(const py::array& like, const SampleLayout& layout);
  Samples samples() { return {layout_, array_.mutable_data()}; }
  py::array array() const { return array_; }

 private:
  py::array array_;
  SampleLayout layout_;
};

// The full scale a codec gives a picture of the array's type: the type's
// maximum, 0 for floats (which have none).
double fullScaleOf(const py::array& array);

// A copy of `array` as the codecs' picture (interleaved, top row first),
// with a full scale as a codec gives one for its type: the star tools read
// pictures in that form.
SamplePicture arrayPicture(const py::array& array);

}  // namespace destreak::python
