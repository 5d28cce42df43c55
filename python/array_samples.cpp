/*
 * Checks numpy arrays and describes their memory to the engine in samples rather than bytes.
 * arraySamples does the checking and yields a view of the array's own memory. ResultArray takes
 * such a view's layout, keeps its sizes and replaces its strides with those of a freshly
 * allocated, packed array. arrayPicture passes the same checks first, then has numpy copy the
 * samples into a picture that owns them.
 */
#include "python/array_samples.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace destreak::python {
namespace {

struct TypeInfo {
  SampleType type;
  double fullScale;  // as the codecs give it: the type's maximum, 0 for floats
};

// Kind and item size alone decide, so a uint16 array in foreign byte order is accepted here;
// arraySamples refuses it separately. Types of other widths, such as uint32 or float16, end in the
// type error.
TypeInfo typeOf(const py::dtype& dtype) {
  const char kind = dtype.kind();
  const py::ssize_t size = dtype.itemsize();
  if (kind == 'u' && size == 1) return {SampleType::UInt8, 255};
  if (kind == 'u' && size == 2) return {SampleType::UInt16, 65535};
  if (kind == 'i' && size == 2) return {SampleType::Int16, 32767};
  if (kind == 'i' && size == 4) return {SampleType::Int32, std::numeric_limits<std::int32_t>::max()};
  if (kind == 'f' && size == 4) return {SampleType::Float32, 0};
  if (kind == 'f' && size == 8) return {SampleType::Float64, 0};
  throw py::type_error("destreak: samples must be uint8, uint16, int16, int32, float32 or float64, not " +
                       py::str(py::handle(dtype)).cast<std::string>());
}

}  // namespace

double fullScaleOf(const py::array& array) { return typeOf(array.dtype()).fullScale; }

ConstSamples arraySamples(const py::array& array) {
  const TypeInfo info = typeOf(array.dtype());
  if (array.ndim() != 2 && array.ndim() != 3) {
    throw py::value_error("destreak: an array of shape (H, W) or (H, W, C) is needed, not " +
                          std::to_string(array.ndim()) + " dimensions");
  }
  const py::ssize_t channels = array.ndim() == 3 ? array.shape(2) : 1;
  if (channels < 1 || channels > 4) {
    throw py::value_error("destreak: 1 to 4 channels (grey, grey and alpha, RGB, RGBA), not " +
                          std::to_string(channels));
  }
  if (!array.dtype().attr("isnative").cast<bool>()) {
    throw py::value_error("destreak: the samples' byte order is not the machine's");
  }
  const py::ssize_t item = array.itemsize();
  const auto address = reinterpret_cast<std::uintptr_t>(array.data());
  for (py::ssize_t k = 0; k < array.ndim(); ++k) {
    // numpy counts strides in bytes and the layout in samples, so each must divide evenly. They
    // may be negative, as in a flipped array, or zero, as in a broadcast one.
    if (array.strides(k) % item != 0) throw py::value_error("destreak: strides that are not whole samples");
  }
  // With strides of whole samples, an aligned first sample means that all the others are aligned
  // too.
  if (address % static_cast<std::uintptr_t>(item) != 0) throw py::value_error("destreak: samples not aligned");
  // Before any size is narrowed to 32 bits.
  checkSamplePictureSize(array.shape(1), array.shape(0), channels, static_cast<std::size_t>(item));

  SampleLayout l;
  l.type = info.type;
  l.heightPx = static_cast<std::int32_t>(array.shape(0));
  l.widthPx = static_cast<std::int32_t>(array.shape(1));
  l.channels = static_cast<std::int32_t>(channels);
  // Grey and grey with alpha take their level from one channel, RGB and
  // RGBA from three, as the codecs read such files.
  l.levelChannels = channels >= 3 ? 3 : 1;
  // For 100 pixel wide uint16 RGB, byte strides 600, 6, 2 become 300, 3, 1. Three float32 planes
  // of 50 rows by 100, seen as (H, W, C), have 400, 4, 20000 and become 100, 1, 5000.
  l.rowStride = array.strides(0) / item;
  l.pixelStride = array.strides(1) / item;
  l.planeStride = array.ndim() == 3 ? array.strides(2) / item : 1;
  // Only the address is handed on, with no reference to the array, so the caller must keep the
  // array alive while the view is in use.
  return {l, array.data()};
}

// The shape is copied with its number of dimensions, so an (H, W) source gives an (H, W) result
// and not (H, W, 1).
ResultArray::ResultArray(const py::array& like, const SampleLayout& layout)
    : array_(like.dtype(), std::vector<py::ssize_t>(like.shape(), like.shape() + like.ndim())), layout_(layout) {
  // C order: channels interleaved, rows top down.
  layout_.planeStride = 1;
  layout_.pixelStride = layout.channels;
  // Widened before multiplying, so that the product is not computed in 32 bits.
  layout_.rowStride = static_cast<std::ptrdiff_t>(layout.widthPx) * layout.channels;
}

SamplePicture arrayPicture(const py::array& array) {
  const ConstSamples view = arraySamples(array);
  const TypeInfo info = typeOf(array.dtype());
  SampleShape shape;
  shape.kind = info.type;
  shape.widthPx = view.layout.widthPx;
  shape.heightPx = view.layout.heightPx;
  shape.channels = view.layout.channels;
  shape.colourChannels = view.layout.levelChannels;
  SamplePicture picture(shape);
  picture.fullScale = info.fullScale;
  // numpy copies any strides into the picture's interleaved rows.
  const py::ssize_t item = array.itemsize();
  std::vector<py::ssize_t> dims(array.shape(), array.shape() + array.ndim());
  // These are bytes again, one per dimension as numpy requires: a float64 (H, 10) array gets 80
  // and 8, and a third stride is added only for (H, W, C).
  std::vector<py::ssize_t> strides{shape.widthPx * shape.channels * item, shape.channels * item};
  if (array.ndim() == 3) strides.push_back(item);
  // The capsule only marks the memory as borrowed, so that numpy does not
  // copy it; the picture outlives the view.
  const py::capsule borrowed(picture.data(), [](void*) {});
  py::array into(array.dtype(), dims, strides, picture.data(), borrowed);
  py::module_::import("numpy").attr("copyto")(into, array);
  return picture;
}

}  // namespace destreak::python
