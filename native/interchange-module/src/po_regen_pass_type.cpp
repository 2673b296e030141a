// The class PoRegenPass: the native pass of PO regeneration over decoded
// text. `scan` takes the plain entries at a position with the interpreter
// lock released and hands back, for each, where it lies, its unit id (made
// unique and registered) and its msgstr; the stores of unit ids and of
// message definitions answer the caller's own steps too, so every step of
// one regeneration registers in the same two stores.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "plain_arguments.hpp"
#include "pyx/access.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/error.hpp"
#include "pyx/owning_object.hpp"
#include "pyx/ref.hpp"
#include "pyx/values.hpp"
#include "varno/po_regen_split.hpp"

namespace ixn {

namespace {

using pyx::Ref;

// Exposes one engine pass to Python, with the stores of names it keeps between calls. A scan picks
// the code for the width of the str's characters, runs the engine over the text from the given
// position, and turns the records found into tuples. The other methods convert a name to UTF-8,
// ask the same pass about it and convert the answer back. Each method converts its arguments first
// and then takes the access flag, which it holds until its result is built. Engine failures come
// back as results and become Python exceptions in one helper.
struct PoRegenPassImpl {
  pyx::AccessFlag access;
  varno::PoRegenPass pass;
  explicit PoRegenPassImpl(varno::PoRegenPass::Limits limits) : pass(limits) {}
};

PoRegenPassImpl& impl_of(PyObject* self) { return pyx::owned<PoRegenPassImpl>(self); }

// Unwraps an engine result, or throws its error as a Python exception. It takes the result by
// value so that the value or error can be moved out; callers hold the interpreter lock here.
template <class T>
T checked(varno::Result<T> result) {
  if (!result.ok()) throw pyx::io_error_into_pyerr(std::move(result).error(), std::nullopt);
  return std::move(result).value();
}

// A name of the caller's steps as UTF-8; a lone surrogate kept as its bytes,
// so that every str has one key.
std::string name_argument(PyObject* value, const char* name) {
  if (!PyUnicode_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s must be str, not %.100s", name, Py_TYPE(value)->tp_name);
    throw pyx::PythonErrorSet{};
  }
  Ref bytes(PyUnicode_AsEncodedString(value, "utf-8", "surrogatepass"));
  if (!bytes) throw pyx::PythonErrorSet{};
  // Built from pointer and length, so a name holding a null character is not cut short.
  return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

// The reverse of name_argument, with the same error handler. A lone U+D800 goes in as the bytes ED
// A0 80 and comes back as the same character, where strict decoding would raise.
PyObject* name_str(std::string_view text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
  if (str == nullptr) throw pyx::PythonErrorSet{};
  return str;
}

// An empty optional becomes None, which keeps it distinct from the number 0.
PyObject* optional_number(const std::optional<std::uint64_t>& number) {
  if (!number) Py_RETURN_NONE;
  return pyx::check_created(PyLong_FromUnsignedLongLong(*number), "int");
}

// Accepts an object of any type by its truth value. PyObject_IsTrue can run the object's own code
// and gives -1 when that raises, so the negative case is tested before the result is read as a
// bool.
bool flag_argument(PyObject* value) {
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) throw pyx::PythonErrorSet{};
  return truth != 0;
}

constexpr pyx::Param kInitParams[] = {{"lookahead", true}, {"max_entry_chars", true}};
constexpr pyx::Signature kInitSignature{"PoRegenPass", kInitParams};
constexpr pyx::Param kScanParams[] = {{"text", true},        {"at", true},          {"end_of_file", true},
                                      {"line_number", true}, {"entry_index", true}, {"max_records", true}};
constexpr pyx::Signature kScanSignature{"PoRegenPass.scan", kScanParams};
constexpr pyx::Param kNameParams[] = {{"name", true}};
constexpr pyx::Signature kUniqueIdSignature{"PoRegenPass.unique_id", kNameParams};
constexpr pyx::Signature kUniqueDefinitionSignature{"PoRegenPass.unique_definition", kNameParams};
// Shared by the two claim signatures; both parameters are required.
constexpr pyx::Param kClaimParams[] = {{"name", true}, {"number", true}};
constexpr pyx::Signature kClaimIdSignature{"PoRegenPass.claim_id", kClaimParams};
constexpr pyx::Signature kClaimDefinitionSignature{"PoRegenPass.claim_definition", kClaimParams};

PyObject* pass_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind_new<2>(kInitSignature, args, kwargs);
    // The limits are fixed at construction; no method of the class changes them.
    varno::PoRegenPass::Limits limits;
    limits.lookahead = plain::count_argument(bound[0], "lookahead");
    limits.max_entry_chars = plain::count_argument(bound[1], "max_entry_chars");
    return pyx::new_owning(type, std::make_unique<PoRegenPassImpl>(limits));
  });
}

template <class Char>
varno::Result<varno::PoRegenPass::Scan> scan_text(varno::PoRegenPass& pass, PyObject* text, std::size_t at, bool eof,
                                                  std::size_t line_number, std::size_t entry_index,
                                                  std::size_t max_records) {
  // Each element of the view is one code point in every width, so positions the engine gives in it
  // are also indexes into the Python str. unsigned char keeps the characters 128 to 255 from
  // turning negative.
  const std::basic_string_view<Char> view(static_cast<const Char*>(PyUnicode_DATA(text)),
                                          static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
  // The str is immutable and held by the caller for the whole call.
  pyx::AllowThreadsFor unlocked((view.size() - at) * sizeof(Char));
  // The result holds no Python objects, so it can be made without the lock, which is taken back as
  // unlocked goes out of scope on return.
  return pass.scan(view, at, eof, line_number, entry_index, max_records);
}

PyObject* scan(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<6>(kScanSignature, args, nargs, kwnames);
    PyObject* text = bound[0];
    if (!PyUnicode_Check(text)) {
      PyErr_Format(PyExc_TypeError, "text must be str, not %.100s", Py_TYPE(text)->tp_name);
      throw pyx::PythonErrorSet{};
    }
    // The arguments are converted before the access flag is taken, as converting one may run
    // Python code that calls this same pass.
    const std::uint64_t at = plain::count_argument(bound[1], "at");
    const bool eof = flag_argument(bound[2]);
    const std::uint64_t line_number = plain::count_argument(bound[3], "line_number");
    const std::uint64_t entry_index = plain::count_argument(bound[4], "entry_index");
    const std::uint64_t max_records = plain::count_argument(bound[5], "max_records");
    // A position equal to the length is allowed and leaves nothing to scan. A larger one must stop
    // here, because scan_text subtracts it from the length in unsigned numbers: 5 - 6 would wrap
    // to a huge size.
    if (at > static_cast<std::uint64_t>(PyUnicode_GET_LENGTH(text))) {
      throw pyx::ErrorValue::value_error("at lies past the end of the text");
    }
    PoRegenPassImpl& impl = impl_of(self);
    // Needed although the interpreter lock exists, since the scan gives that lock up while it
    // works on the stores.
    pyx::AccessFlag::Exclusive use(impl.access);
    // Only a starting value: every branch of the switch assigns over it.
    varno::Result<varno::PoRegenPass::Scan> result = varno::IoError::custom(varno::IoErrorKind::Other, "");
    switch (PyUnicode_KIND(text)) {
      case PyUnicode_1BYTE_KIND:
        result = scan_text<unsigned char>(impl.pass, text, at, eof, line_number, entry_index, max_records);
        break;
      case PyUnicode_2BYTE_KIND:
        result = scan_text<char16_t>(impl.pass, text, at, eof, line_number, entry_index, max_records);
        break;
      // The remaining kind is four bytes per character.
      default:
        result = scan_text<char32_t>(impl.pass, text, at, eof, line_number, entry_index, max_records);
        break;
    }
    varno::PoRegenPass::Scan found = checked(std::move(result));
    // Created at its full length with empty slots, so the loop must fill each one before the list
    // is handed out. If an item fails, releasing the list copes with slots still empty.
    Ref records(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(found.records.size())), "list"));
    for (std::size_t i = 0; i < found.records.size(); ++i) {
      const auto& record = found.records[i];
      Ref unit_id(pyx::new_str(record.unit_id));
      Ref msgstr(pyx::new_str(record.msgstr));
      // The format n reads a Py_ssize_t, hence the casts: a variadic call does not convert the
      // arguments itself. O adds a reference of its own, so unit_id and msgstr still release
      // theirs.
      PyObject* item = Py_BuildValue("(nnnnOO)", static_cast<Py_ssize_t>(record.start),
                                     static_cast<Py_ssize_t>(record.msgstr_end), static_cast<Py_ssize_t>(record.end),
                                     static_cast<Py_ssize_t>(record.line_after), unit_id.get(), msgstr.get());
      if (item == nullptr) throw pyx::PythonErrorSet{};
      // Takes over the reference to item, so it is not released here.
      PyList_SET_ITEM(records.get(), static_cast<Py_ssize_t>(i), item);
    }
    // The position, line number and entry index come back in the form scan accepts them, so a
    // caller can pass them to a following scan. need_more goes last as a bool.
    PyObject* outcome = Py_BuildValue("(OnnnO)", records.get(), static_cast<Py_ssize_t>(found.at),
                                      static_cast<Py_ssize_t>(found.line_number),
                                      static_cast<Py_ssize_t>(found.entry_index), found.need_more ? Py_True : Py_False);
    if (outcome == nullptr) throw pyx::PythonErrorSet{};
    return outcome;
  });
}

PyObject* unique_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<1>(kUniqueIdSignature, args, nargs, kwnames);
    // The name is copied into a std::string, so the engine call does not depend on the Python
    // object.
    const std::string name = name_argument(bound[0], "name");
    PoRegenPassImpl& impl = impl_of(self);
    pyx::AccessFlag::Exclusive use(impl.access);
    // The engine's answer may differ from the name passed in, so the caller gets a new str made
    // from it. The engine runs with the interpreter lock held here, unlike in scan.
    return name_str(checked(impl.pass.unique_id(name)));
  });
}

PyObject* unique_definition(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<1>(kUniqueDefinitionSignature, args, nargs, kwnames);
    const std::string name = name_argument(bound[0], "name");
    PoRegenPassImpl& impl = impl_of(self);
    pyx::AccessFlag::Exclusive use(impl.access);
    // Same path as unique_id, but through the pass's separate call for definitions.
    return name_str(checked(impl.pass.unique_definition(name)));
  });
}

PyObject* claim_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<2>(kClaimIdSignature, args, nargs, kwnames);
    const std::string name = name_argument(bound[0], "name");
    const std::uint64_t number = plain::count_argument(bound[1], "number");
    PoRegenPassImpl& impl = impl_of(self);
    pyx::AccessFlag::Exclusive use(impl.access);
    // The answer is an int, or None where the engine gives no number; an engine failure raises
    // instead.
    return optional_number(checked(impl.pass.claim_id(name, number)));
  });
}

PyObject* claim_definition(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<2>(kClaimDefinitionSignature, args, nargs, kwnames);
    const std::string name = name_argument(bound[0], "name");
    const std::uint64_t number = plain::count_argument(bound[1], "number");
    PoRegenPassImpl& impl = impl_of(self);
    pyx::AccessFlag::Exclusive use(impl.access);
    // A number claimed here goes to the definitions call, not to the one for unit ids.
    return optional_number(checked(impl.pass.claim_definition(name, number)));
  });
}

PyMethodDef kMethods[] = {
    {"scan", pyx::fastcall(scan), METH_FASTCALL | METH_KEYWORDS,
     "scan($self, text, at, end_of_file, line_number, entry_index, max_records)\n--\n\n"},
    {"unique_id", pyx::fastcall(unique_id), METH_FASTCALL | METH_KEYWORDS, "unique_id($self, name)\n--\n\n"},
    {"unique_definition", pyx::fastcall(unique_definition), METH_FASTCALL | METH_KEYWORDS,
     "unique_definition($self, name)\n--\n\n"},
    {"claim_id", pyx::fastcall(claim_id), METH_FASTCALL | METH_KEYWORDS, "claim_id($self, name, number)\n--\n\n"},
    {"claim_definition", pyx::fastcall(claim_definition), METH_FASTCALL | METH_KEYWORDS,
     "claim_definition($self, name, number)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The deallocator must be instantiated for the same type that pass_new hands to new_owning, as
// impl_of is.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(pass_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(pyx::owning_dealloc<PoRegenPassImpl>)},
    {Py_tp_methods, kMethods},
    {Py_tp_doc, const_cast<char*>("PoRegenPass(lookahead, max_entry_chars)\n--\n\n")},
    {0, nullptr},
};

// The size is that of the owning wrapper, not of PoRegenPassImpl, which pass_new allocates
// separately.
PyType_Spec kSpec = {"varno._interchange_native.PoRegenPass", sizeof(pyx::OwningObject<PoRegenPassImpl>), 0,
                     Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

// Gives a new reference to the type, or null with a Python error set.
PyObject* po_regen_pass_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &kSpec, nullptr); }

}  // namespace ixn
