#pragma once

// The one place the CPython headers come in; PY_SSIZE_T_CLEAN must precede them.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
