// eager_records(flag): while set, the readers build every record of a unit
// at once, as they build them for a record class that keeps no compact
// records (tags and deferred extensions built, nothing left for the first
// read): the road a document read as usual is compared with. Answers the
// setting it replaces. Internal to the package's own checks.

#include "convert/lean_tags.hpp"
#include "entries.hpp"
#include "placeholder_args.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"

namespace ixn {

namespace {

constexpr pyx::Param kParams[] = {{"flag", true}};
constexpr pyx::Signature kSignature{"eager_records", kParams};

PyObject* eager_records(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<1>(kSignature, args, nargs, kwnames);
    const bool before = convert::set_eager_records(placeholder_args::flag(bound[0], "flag"));
    return PyBool_FromLong(before ? 1 : 0);
  });
}

PyMethodDef kDef{"eager_records", pyx::fastcall(eager_records), METH_FASTCALL | METH_KEYWORDS,
                 "eager_records(flag)\n--\n\n"};

}  // namespace

PyMethodDef* eager_records_def() { return &kDef; }

}  // namespace ixn
