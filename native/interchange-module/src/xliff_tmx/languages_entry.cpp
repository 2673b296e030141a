// xliff_target_languages: the target languages of a whole XLIFF file, read
// without its units, for a stream that says from its start what the whole
// document says.

#include <optional>
#include <string>

#include "entries.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/ref.hpp"
#include "pyx/values.hpp"
#include "varno/xliff_languages.hpp"

namespace ixn {

namespace {

constexpr pyx::Param kParams[] = {{"path", true}};
constexpr pyx::Signature kSignature{"xliff_target_languages", kParams};

// Returns None when the scan yields no header, otherwise a 4-tuple in fixed order: target locale,
// target language, list of locales, list of languages.
PyObject* xliff_target_languages(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<1>(kSignature, args, nargs, kwnames);
    const std::string path = pyx::path_arg(bound[0], "path");
    std::optional<varno::DocumentHeader> header;
    {
      // The scan works on the copied path and fills a C++ value declared outside this block, so it
      // needs no Python object while other threads run. The block ends before any Python object is
      // built.
      pyx::AllowThreads unlocked;
      header = varno::scan_xliff_target_languages(path);
    }
    if (!header) Py_RETURN_NONE;
    pyx::Ref locale(pyx::new_optional_str(header->target_locale));
    pyx::Ref language(pyx::new_optional_str(header->target_language));
    pyx::Ref locales(pyx::new_str_list(header->target_locales));
    pyx::Ref languages(pyx::new_str_list(header->target_languages));
    pyx::Ref result(pyx::check_created(PyTuple_New(4), "tuple"));
    // PyTuple_SET_ITEM steals the reference, so each Ref must release its own or the object would
    // be dropped twice.
    PyTuple_SET_ITEM(result.get(), 0, locale.release());
    PyTuple_SET_ITEM(result.get(), 1, language.release());
    PyTuple_SET_ITEM(result.get(), 2, locales.release());
    PyTuple_SET_ITEM(result.get(), 3, languages.release());
    return result.release();
  });
}

PyMethodDef kDef{"xliff_target_languages", pyx::fastcall(xliff_target_languages), METH_FASTCALL | METH_KEYWORDS,
                 "xliff_target_languages(path)\n--\n\n"};

}  // namespace

// CPython keeps the pointer rather than a copy, so the definition needs static storage.
PyMethodDef* xliff_target_languages_def() { return &kDef; }

}  // namespace ixn
