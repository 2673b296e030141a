// po_gettext_lines, po_break_opportunities and po_text_columns: PO strings
// broken into lines and measured as GNU gettext's writer does, for the
// regeneration of PO files.

#include <string>
#include <vector>

#include "convert/from_python.hpp"
#include "entries.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/ref.hpp"
#include "pyx/values.hpp"
#include "varno/po_gettext_wrap.hpp"

namespace ixn {

namespace {

using pyx::Ref;

// Accepts an int or a subclass of it, so True counts as width 1, and rejects everything else with
// TypeError. The range check also keeps the final narrowing to int lossless.
int page_width_argument(PyObject* value) {
  if (!PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "int object expected; got %s", Py_TYPE(value)->tp_name);
    throw pyx::PythonErrorSet{};
  }
  const long width = PyLong_AsLong(value);
  // -1 is both a real value and the error marker of PyLong_AsLong, so the indicator decides. A
  // genuine -1 goes on to the range check and gets ValueError; an int too large for a long leaves
  // here with OverflowError.
  if (width == -1 && PyErr_Occurred()) throw pyx::PythonErrorSet{};
  if (width < 1 || width > 1'000'000) throw pyx::ErrorValue::value_error("page_width must be from 1 to 1000000");
  return static_cast<int>(width);
}

// The order here fixes the indices used on `bound`, and the number given to pyx::bind must match
// the table's length, since one slot is written per parameter.
constexpr pyx::Param kLinesParams[] = {
    {"keyword", true}, {"pieces", true}, {"page_width", true}, {"charset", true}, {"flags", false}};
constexpr pyx::Signature kLinesSignature{"po_gettext_lines", kLinesParams};

PyObject* po_gettext_lines(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<5>(kLinesSignature, args, nargs, kwnames);
    const std::string keyword = convert::py_text(bound[0]);
    const std::vector<std::string> pieces = convert::py_texts(bound[1], "pieces must be a sequence of str");
    const int page_width = page_width_argument(bound[2]);
    const std::string charset = convert::py_text(bound[3]);
    std::vector<std::string> flags;
    // An omitted argument arrives as nullptr and an explicit None as Py_None; both leave the list
    // empty.
    if (bound[4] != nullptr && bound[4] != Py_None) flags = convert::py_texts(bound[4], "flags must be a sequence of str");
    // Declared outside the block so that the result outlives the unlocked section. Inside it only
    // C++ copies are used, because no Python object may be touched without the interpreter lock.
    std::vector<std::string> lines;
    {
      pyx::AllowThreads unlocked;
      lines = varno::po_gettext_string_lines(keyword, pieces, page_width, charset, varno::PoFormatFlags(flags));
    }
    // The guard's destructor has taken the lock back by now, as it also does when the wrapping
    // throws, so `guarded` can set a Python error.
    return pyx::new_str_list(lines);
  });
}

constexpr pyx::Param kBreaksParams[] = {{"escaped", true}, {"charset", true}};
constexpr pyx::Signature kBreaksSignature{"po_break_opportunities", kBreaksParams};

// The character offsets in `escaped` before which a line may begin.
PyObject* po_break_opportunities(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<2>(kBreaksSignature, args, nargs, kwnames);
    const std::string escaped = convert::py_text(bound[0]);
    const std::string charset = convert::py_text(bound[1]);
    // One flag per byte of the UTF-8 text, whereas Python counts characters; the loop below
    // translates between the two.
    const std::vector<bool> breaks = varno::po_gettext_break_opportunities(escaped, charset);
    Ref out(pyx::check_created(PyList_New(0), "list"));
    Py_ssize_t character = -1;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      // Continuation bytes (10xxxxxx) do not start a character. For "aé b" the bytes 0, 1, 3 and 4
      // start characters 0 to 3, so a flag on byte 4 is reported as offset 3.
      if ((static_cast<unsigned char>(escaped[i]) & 0xC0) == 0x80) continue;
      ++character;
      if (!breaks[i]) continue;
      Ref offset(pyx::check_created(PyLong_FromSsize_t(character), "int"));
      // PyList_Append takes its own reference, so `offset` still has to drop the one it holds.
      if (PyList_Append(out.get(), offset.get()) < 0) throw pyx::PythonErrorSet{};
    }
    return out.release();
  });
}

constexpr pyx::Param kColumnsParams[] = {{"text", true}, {"charset", true}};
constexpr pyx::Signature kColumnsSignature{"po_text_columns", kColumnsParams};

PyObject* po_text_columns(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<2>(kColumnsSignature, args, nargs, kwnames);
    const std::string text = convert::py_text(bound[0]);
    const std::string charset = convert::py_text(bound[1]);
    return pyx::check_created(PyLong_FromLong(varno::po_gettext_columns(text, charset)), "int");
  });
}

// The interpreter reads the text before the "--" line as the function's signature for
// introspection.
PyMethodDef kLinesDef{"po_gettext_lines", pyx::fastcall(po_gettext_lines), METH_FASTCALL | METH_KEYWORDS,
                      "po_gettext_lines(keyword, pieces, page_width, charset, flags=None)\n--\n\n"};
PyMethodDef kBreaksDef{"po_break_opportunities", pyx::fastcall(po_break_opportunities), METH_FASTCALL | METH_KEYWORDS,
                       "po_break_opportunities(escaped, charset)\n--\n\n"};
PyMethodDef kColumnsDef{"po_text_columns", pyx::fastcall(po_text_columns), METH_FASTCALL | METH_KEYWORDS,
                        "po_text_columns(text, charset)\n--\n\n"};

}  // namespace

// The definitions have static storage because a function object keeps a pointer to its
// PyMethodDef.
PyMethodDef* po_gettext_lines_def() { return &kLinesDef; }
PyMethodDef* po_text_columns_def() { return &kColumnsDef; }
PyMethodDef* po_break_opportunities_def() { return &kBreaksDef; }

}  // namespace ixn
