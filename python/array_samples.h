// numpy arrays as the engine's samples: an (H, W) or (H, W, C) array of one
// of the codecs' sample types, at any strides numpy gives it (a crop, a
// transpose, a flip, FITS planes seen as (H, W, C)), read where it lies.
// The pass needs its result in the source's own layout, so the result is
// laid out with the source's strides; a view that does not cover its
// memory exactly (a crop, a slice with a step) is written into a block of
// the view's extent and handed back compact.
#pragma once

#include <pybind11/numpy.h>

#include <cstdint>

#include "codecs/sample_picture.h"
#include "filter/sample_view.h"

namespace destreak::python {

namespace py = pybind11;

// The view of `array`. Throws py::type_error for a type the codecs do not
// have, py::value_error for another number of dimensions or channels, a
// byte order other than the machine's, or samples not aligned on their
// size, and EPictureTooLarge above destreak-cli's size limit.
filter::ConstSamples arraySamples(const py::array& array);

// Whether two of the layout's samples share memory (a broadcast array):
// such a layout cannot take a result.
bool overlaps(const filter::SampleLayout& layout);

// An array laid out as `layout` (strides and all) that the pass can write,
// and the numpy array it is seen as.
class ResultArray {
 public:
  // Takes the memory (with the GIL held); numpy's MemoryError when it
  // cannot be had.
  ResultArray(const py::array& like, const filter::SampleLayout& layout);
  filter::Samples samples() const { return {layout_, origin_}; }
  // The array to hand back: the block itself when it is compact, else a
  // compact copy of the view.
  py::array release();

 private:
  py::array block_;
  py::array view_;
  filter::SampleLayout layout_;
  void* origin_ = nullptr;
  bool compact_ = false;
};

// A copy of `array` as the codecs' picture (interleaved, top row first),
// with a full scale as a codec gives one for its type: the star tools read
// pictures in that form.
SamplePicture arrayPicture(const py::array& array);

}  // namespace destreak::python
