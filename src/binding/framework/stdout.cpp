// Flushing sys.stdout before the module writes to file descriptor 1.
#include "binding/framework/stdout.hpp"

#include "binding/framework/interrupt.hpp"
#include "binding/framework/ref.hpp"

namespace vgn::py {

void flush_python_stdout() noexcept {
    PyObject* stream = PySys_GetObject("stdout");  // borrowed
    if (stream == nullptr || stream == Py_None) return;
    Ref result = Ref::steal(PyObject_CallMethod(stream, "flush", nullptr));
    if (!result) clear_error_keeping_interrupt();
}

}  // namespace vgn::py
