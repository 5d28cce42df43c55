#include "python/python_errors.h"

#include <exception>

#include "platform/errors.h"

namespace destreak::python {

namespace py = pybind11;

void registerErrors(py::module_& module) {
  static py::exception<ETooFewStars> trailError(module, "TrailError", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const ETooFewStars& e) {
      trailError(e.englishMessage().c_str());
    } catch (const ENothingToApply& e) {
      trailError(e.englishMessage().c_str());
    } catch (const EOutOfMemory& e) {
      PyErr_SetString(PyExc_MemoryError, e.englishMessage().c_str());
    } catch (const EStreamError& e) {
      PyErr_SetString(PyExc_OSError, e.englishMessage().c_str());
    } catch (const Exception& e) {
      PyErr_SetString(PyExc_ValueError, e.englishMessage().c_str());
    }
  });
}

}  // namespace destreak::python
