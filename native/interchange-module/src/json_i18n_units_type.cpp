// The class JsonI18nUnits: the units of a JSON i18n file read natively in
// batches of (unit_id, Data), projected and with compact tags, as the JSON
// i18n extractor's plan asks; and json_top_level_members, the members of a
// file's root that may be locale roots.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/classes.hpp"
#include "convert/deferred_extensions.hpp"
#include "convert/lean_tags.hpp"
#include "convert/to_python.hpp"
#include "plain_arguments.hpp"
#include "plain_batches.hpp"
#include "po_common.hpp"
#include "pyx/access.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/gc_pause.hpp"
#include "pyx/owning_object.hpp"
#include "pyx/ref.hpp"
#include "pyx/values.hpp"
#include "varno/json_i18n_units.hpp"

namespace ixn {

namespace {

using pyx::Ref;

// State behind one Python object. The constructor fills projection and reader, and the first
// read_batch moves projection into stream, so from then on projection is null and a non-null
// stream is what marks reading as begun. The stream is built on a reference to the reader, so the
// reader must not be replaced while the stream exists.
struct JsonUnitsImpl {
  pyx::AccessFlag access;
  std::unique_ptr<varno::JsonI18nUnitReader> reader;
  std::unique_ptr<plain::ChunkProjection> projection;  // until the stream takes it
  // Made at the first batch; declared after the reader, so it stops first.
  std::unique_ptr<plain::UnitStream<varno::JsonI18nUnitReader, varno::JsonI18nUnit>> stream;
};

JsonUnitsImpl& impl_of(PyObject* self) { return pyx::owned<JsonUnitsImpl>(self); }

using plain::count_argument;
using plain::items_of;
using plain::text_argument;
using plain::type_error;

// (name, occurrence) or (name, occurrence, scope).
varno::JsonSelectedMember member_argument(PyObject* value, const char* name) {
  // The type check comes first because PyTuple_GET_SIZE does no checking of its own and may only
  // be applied to a real tuple.
  if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) < 2 || PyTuple_GET_SIZE(value) > 3) {
    type_error("tuple", value, name);
  }
  varno::JsonSelectedMember member;
  member.name = text_argument(PyTuple_GET_ITEM(value, 0), name);
  member.occurrence = count_argument(PyTuple_GET_ITEM(value, 1), name);
  // A two-item tuple leaves scope at the default of JsonSelectedMember, so ("en", 0) and ("en", 0,
  // 0) need not select alike.
  if (PyTuple_GET_SIZE(value) == 3) member.scope = count_argument(PyTuple_GET_ITEM(value, 2), name);
  return member;
}

// Turns one (path, locale, roots) tuple into a pass, where locale is a count, not text. None and
// an empty roots sequence differ: None leaves whole_file at its default, while an empty sequence
// clears it and adds no roots.
varno::JsonI18nPlan::TargetPass pass_argument(PyObject* value) {
  constexpr const char* name = "target_passes";
  if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 3) type_error("tuple", value, name);
  varno::JsonI18nPlan::TargetPass pass;
  pass.path = pyx::path_arg(PyTuple_GET_ITEM(value, 0), name);
  pass.locale = count_argument(PyTuple_GET_ITEM(value, 1), name);
  PyObject* roots = PyTuple_GET_ITEM(value, 2);
  if (roots != Py_None) {
    pass.whole_file = false;
    Ref held;
    for (PyObject* root : items_of(roots, name, held)) pass.roots.push_back(member_argument(root, name));
  }
  return pass;
}

// The order here is the order of bound[0] to bound[7] in units_new, and the count must match its
// bind_new<8>. The flag marks a required argument, so only syntaxes may be left out.
constexpr pyx::Param kInitParams[] = {
    {"source_path", true},     {"source_root", true},          {"target_passes", true},
    {"locales", true},         {"single_target", true},        {"runtime_placeholders", true},
    {"inline_placeholders", true}, {"syntaxes", false},
};
constexpr pyx::Signature kInitSignature{"JsonI18nUnits", kInitParams};
constexpr pyx::Param kBatchParams[] = {{"batch_size", false}};
constexpr pyx::Signature kBatchSignature{"JsonI18nUnits.read_batch", kBatchParams};

PyObject* units_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind_new<8>(kInitSignature, args, kwargs);
    varno::JsonI18nPlan plan;
    plan.source_path = pyx::path_arg(bound[0], "source_path");
    // None leaves source_root at the plan's default, as it does for single_target below.
    if (bound[1] != Py_None) plan.source_root = member_argument(bound[1], "source_root");
    Ref held;
    for (PyObject* pass : items_of(bound[2], "target_passes", held)) plan.target_passes.push_back(pass_argument(pass));
    Ref held_locales;
    for (PyObject* locale : items_of(bound[3], "locales", held_locales)) {
      plan.locales.push_back(text_argument(locale, "locales"));
    }
    if (bound[4] != Py_None) plan.single_target = text_argument(bound[4], "single_target");
    auto impl = std::make_unique<JsonUnitsImpl>();
    impl->projection = std::make_unique<plain::ChunkProjection>(plain::projection_arguments(bound[5], bound[6], bound[7]));
    // The plan is moved away here, so every field has to be filled before this line.
    impl->reader = std::make_unique<varno::JsonI18nUnitReader>(std::move(plan));
    return pyx::new_owning(type, std::move(impl));
  });
}

PyObject* read_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<1>(kBatchSignature, args, nargs, kwnames);
    const std::size_t batch_size = po::batch_size_argument(bound[0], "batch_size");
    JsonUnitsImpl& impl = impl_of(self);
    // Held until the lambda returns, so creating the stream and reading from it fall under one
    // exclusive access. The getter declined takes shared access on the same flag.
    pyx::AccessFlag::Exclusive use(impl.access);
    // Runs for the first batch only: projection can be moved out just once, and later calls must
    // carry on with the same stream to keep its position.
    if (!impl.stream) {
      impl.stream = std::make_unique<plain::UnitStream<varno::JsonI18nUnitReader, varno::JsonI18nUnit>>(
          *impl.reader, std::move(impl.projection), true);
    }
    Ref list = impl.stream->read_batch(batch_size);
    return list.release();
  });
}

PyObject* get_declined(PyObject* self, void*) {
  return pyx::guarded([&]() -> PyObject* {
    JsonUnitsImpl& impl = impl_of(self);
    pyx::AccessFlag::Shared use(impl.access);
    // None has two meanings: no batch has been asked for yet, or the stream has declined nothing
    // so far. A caller learns something from it only after read_batch.
    if (!impl.stream || !impl.stream->declined()) Py_RETURN_NONE;
    return pyx::new_str(*impl.stream->declined());
  });
}

PyMethodDef kMethods[] = {
    {"read_batch", pyx::fastcall(read_batch), METH_FASTCALL | METH_KEYWORDS,
     "read_batch($self, batch_size=...)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes declined read-only from Python.
PyGetSetDef kGetSet[] = {
    {"declined", get_declined, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(units_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(pyx::owning_dealloc<JsonUnitsImpl>)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {Py_tp_doc, const_cast<char*>("JsonI18nUnits(source_path, source_root, target_passes, locales, single_target, "
                                  "runtime_placeholders, inline_placeholders, syntaxes=None)\n--\n\n")},
    {0, nullptr},
};

// The size is that of the whole Python object wrapping JsonUnitsImpl, matching what new_owning and
// owning_dealloc work with. Without the base type flag, Python code cannot subclass it.
PyType_Spec kSpec = {"varno._interchange_native.JsonI18nUnits", sizeof(pyx::OwningObject<JsonUnitsImpl>), 0, Py_TPFLAGS_DEFAULT,
                     kSlots};

// ---- json_top_level_members

constexpr pyx::Param kMembersParams[] = {{"path", true}};
constexpr pyx::Signature kMembersSignature{"json_top_level_members", kMembersParams};

// Returns a pair with one side None: (members, None) on success, (None, reason) when the read is
// declined. Members en, with is_object set, and version, without it, give ([("en", True),
// ("version", False)], None).
PyObject* json_top_level_members(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<1>(kMembersSignature, args, nargs, kwnames);
    // Copied into a C++ string while the interpreter lock is held, since the read below runs
    // without it and must not touch Python objects.
    const std::string path = pyx::path_arg(bound[0], "path");
    std::vector<varno::JsonTopMember> members;
    std::string declined;
    bool read = false;
    {
      // The lock is released for this block only. It is taken back at the closing brace, before
      // any Python object is built from members or declined.
      pyx::AllowThreads unlocked;
      read = varno::JsonLeafReader::top_level_members(path, members, declined);
    }
    if (!read) return Py_BuildValue("(Os)", Py_None, declined.c_str());
    // Created at full length with empty slots, which the loop fills by index. If a later step
    // throws, Ref drops the partly filled list, which Python can free with slots still null.
    Ref list(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(members.size())), "list"));
    for (std::size_t i = 0; i < members.size(); ++i) {
      Ref name(pyx::new_str(members[i].name));
      // PyTuple_Pack takes its own references, so name still releases its own. PyList_SET_ITEM
      // instead takes over the reference it is given, hence the release of item.
      Ref item(pyx::check_created(PyTuple_Pack(2, name.get(), members[i].is_object ? Py_True : Py_False), "tuple"));
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    // The O format adds a reference for the pair, and list gives up its own on return.
    return Py_BuildValue("(OO)", list.get(), Py_None);
  });
}

// Static storage matters: a Python function object keeps a pointer to its PyMethodDef, not a copy.
PyMethodDef kMembersDef{"json_top_level_members", pyx::fastcall(json_top_level_members),
                        METH_FASTCALL | METH_KEYWORDS, "json_top_level_members(path)\n--\n\n"};

}  // namespace

// Returns a new reference that the caller owns, or null with a Python exception set.
PyObject* json_i18n_units_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &kSpec, nullptr); }
PyMethodDef* json_top_level_members_def() { return &kMembersDef; }

}  // namespace ixn
