// render_po_entries: the PO exporter's entry records as the bytes of the
// file, each entry after a blank line, laid out as polib writes it. The
// records are read with the interpreter lock held; the layout runs without
// it.

#include <vector>

#include "convert/from_python.hpp"
#include "entries.hpp"
#include "po_char_classes.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/ref.hpp"
#include "varno/po_layout.hpp"

namespace ixn {

namespace {

using pyx::Ref;

// The names of the record's attributes, made once per call rather than once
// per attribute read.
enum Field : std::size_t {
  // The values index both kFieldNames and FieldNames::names_, so the order here must match the
  // strings below. kFieldCount stays last because it sizes both arrays.
  kMsgctxt, kMsgid, kMsgidPlural, kMsgstr, kMsgstrPlural, kComment, kTcomment, kFlags, kOccurrences, kObsolete,
  kPreviousMsgctxt, kPreviousMsgid, kPreviousMsgidPlural, kFieldCount
};
// Matched to Field by position alone. A surplus name fails to compile, but a missing one leaves a
// null pointer at the end, which the FieldNames constructor would pass to Python.
constexpr const char* kFieldNames[kFieldCount] = {
    "msgctxt", "msgid",    "msgid_plural", "msgstr",           "msgstr_plural",  "comment",
    "tcomment", "flags",   "occurrences",  "obsolete",         "previous_msgctxt", "previous_msgid",
    "previous_msgid_plural"};

// Owns one interned str per field. Creating and destroying it changes reference counts, so both
// must happen with the interpreter lock held.
class FieldNames {
 public:
  FieldNames() {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      names_[i] = Ref(PyUnicode_InternFromString(kFieldNames[i]));
      if (!names_[i]) throw pyx::PythonErrorSet{};
    }
  }
  // Returns a borrowed reference, valid only as long as this object lives.
  PyObject* operator[](Field field) const { return names_[field].get(); }

 private:
  Ref names_[kFieldCount];
};

// Returns an owned reference, or throws with Python's own error, such as AttributeError, left set
// for the caller.
Ref attribute(PyObject* record, PyObject* name) {
  Ref value(PyObject_GetAttr(record, name));
  if (!value) throw pyx::PythonErrorSet{};
  return value;
}

std::string text_attribute(PyObject* record, PyObject* name) {
  // The temporary Ref lives to the end of the full expression, so the value is still held while
  // its text is copied.
  return convert::py_text(attribute(record, name).get());
}

// None becomes nullopt while an empty str stays a present, empty text, so the layout can tell the
// two apart.
std::optional<std::string> optional_text_attribute(PyObject* record, PyObject* name) {
  Ref value = attribute(record, name);
  if (value.get() == Py_None) return std::nullopt;
  return convert::py_text(value.get());
}

std::vector<std::string> text_list(PyObject* record, PyObject* name) {
  return convert::py_texts(attribute(record, name).get(), "PO entry flags must be a sequence");
}

std::vector<std::pair<std::string, std::string>> occurrences(PyObject* record, PyObject* name) {
  Ref value = attribute(record, name);
  Ref items(PySequence_Fast(value.get(), "PO entry occurrences must be a sequence"));
  if (!items) throw pyx::PythonErrorSet{};
  std::vector<std::pair<std::string, std::string>> out;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    // Borrowed from items, which must outlive its use. A two-item list is refused here, since only
    // tuples pass.
    PyObject* pair = PySequence_Fast_GET_ITEM(items.get(), i);
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
      throw pyx::ErrorValue::type_error("PO entry occurrences must be (path, line) pairs");
    }
    out.emplace_back(convert::py_text(PyTuple_GET_ITEM(pair, 0)), convert::py_text(PyTuple_GET_ITEM(pair, 1)));
  }
  return out;
}

// Keeps the dict's own order and does not sort by index: {1: "b", 0: "a"} gives (1, "b"), (0,
// "a").
std::vector<std::pair<std::int64_t, std::string>> plural_forms(PyObject* record, PyObject* name) {
  Ref value = attribute(record, name);
  if (!PyDict_Check(value.get())) throw pyx::ErrorValue::type_error("PO entry msgstr_plural must be a dict");
  std::vector<std::pair<std::int64_t, std::string>> out;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* text = nullptr;
  while (PyDict_Next(value.get(), &pos, &key, &text)) {
    if (!PyLong_Check(key)) throw pyx::ErrorValue::type_error("PO entry msgstr_plural keys must be int");
    const long long index = PyLong_AsLongLong(key);
    // -1 is both a valid key and the error result, so only a pending exception, such as an
    // overflow, marks failure.
    if (index == -1 && PyErr_Occurred()) throw pyx::PythonErrorSet{};
    out.emplace_back(index, convert::py_text(text));
  }
  return out;
}

// Copies everything into C++ values, so the finished entry needs neither the record nor the lock.
// The first unreadable field throws and ends the whole call.
varno::PoLayoutEntry layout_entry(PyObject* record, const FieldNames& names) {
  varno::PoLayoutEntry entry;
  entry.msgctxt = optional_text_attribute(record, names[kMsgctxt]);
  entry.msgid = text_attribute(record, names[kMsgid]);
  entry.msgid_plural = text_attribute(record, names[kMsgidPlural]);
  entry.msgstr = text_attribute(record, names[kMsgstr]);
  entry.msgstr_plural = plural_forms(record, names[kMsgstrPlural]);
  entry.comment = text_attribute(record, names[kComment]);
  entry.tcomment = text_attribute(record, names[kTcomment]);
  entry.flags = text_list(record, names[kFlags]);
  entry.occurrences = occurrences(record, names[kOccurrences]);
  // Takes Python truthiness, not just bool; a negative result means the truth test itself raised.
  const int obsolete = PyObject_IsTrue(attribute(record, names[kObsolete]).get());
  if (obsolete < 0) throw pyx::PythonErrorSet{};
  entry.obsolete = obsolete != 0;
  entry.previous_msgctxt = optional_text_attribute(record, names[kPreviousMsgctxt]);
  entry.previous_msgid = optional_text_attribute(record, names[kPreviousMsgid]);
  entry.previous_msgid_plural = optional_text_attribute(record, names[kPreviousMsgidPlural]);
  return entry;
}

constexpr pyx::Param kParams[] = {{"entries", true}};
constexpr pyx::Signature kSignature{"render_po_entries", kParams};

PyObject* render_po_entries(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<1>(kSignature, args, nargs, kwnames);
    // Accepts any iterable: a list or tuple is used as it is, anything else is first collected
    // into a list.
    Ref items(PySequence_Fast(bound[0], "entries must be a sequence"));
    if (!items) throw pyx::PythonErrorSet{};
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    const FieldNames names;
    std::vector<varno::PoLayoutEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      entries.push_back(layout_entry(PySequence_Fast_GET_ITEM(items.get(), i), names));
    }
    // Declared outside the unlocked block because the bytes object is built from it after the lock
    // is taken back.
    std::string out;
    {
      // No Python object may be touched in this scope; the loop reads only the copied entries.
      pyx::AllowThreads unlocked;
      for (const auto& entry : entries) {
        // Comes before each entry, so two entries give newline, A, newline, B, and an empty
        // sequence gives empty bytes.
        out += '\n';
        varno::append_po_layout(out, entry, po::kPythonCharClasses);
      }
    }
    // The length is passed explicitly, so a NUL byte inside a text does not cut the output short.
    return pyx::check_created(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())), "bytes");
  });
}

// Needs static storage, as Python function objects keep a pointer to their definition instead of
// copying it.
PyMethodDef kDef{"render_po_entries", pyx::fastcall(render_po_entries), METH_FASTCALL | METH_KEYWORDS,
                 "render_po_entries(entries)\n--\n\n"};

}  // namespace

PyMethodDef* render_po_entries_def() { return &kDef; }

}  // namespace ixn
