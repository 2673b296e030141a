/* The TypeError of a record field's setter in the compiled group.
 *
 * "<expected> object expected; got <type name>", where a tuple is named
 * "tuple" whatever it holds, as the record constructors name it. Every other
 * value is named by the runtime's own rule, which the records share: "None",
 * the bare name of a built-in type, else module and qualified name.
 * tools/record_setters.py routes the record modules' setters here.
 */
#include <Python.h>
#include "CPy.h"

void VarnoRecord_TypeError(const char *expected, PyObject *value)
{
    if (PyTuple_CheckExact(value)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s object expected; got tuple", expected);
        return;
    }
    CPy_TypeError(expected, value);
}
