#include "python/python_errors.h"

#include <exception>

#include "platform/errors.h"

namespace destreak::python {

namespace py = pybind11;

void registerErrors(py::module_& module) {
  // Kept for the life of the process, never released: a static Python
  // object would be released after the interpreter has gone.
  static const py::handle trailError = py::exception<ETooFewStars>(module, "TrailError", PyExc_ValueError).release();
  py::register_exception_translator([](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const ETooFewStars& e) {
      PyErr_SetString(trailError.ptr(), e.englishMessage().c_str());
    } catch (const ENothingToApply& e) {
      PyErr_SetString(trailError.ptr(), e.englishMessage().c_str());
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
