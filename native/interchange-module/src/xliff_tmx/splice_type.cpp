// The class XmlSplicer: the native splice of an XLIFF or TMX file in UTF-8
// for regeneration. Python feeds it the input (its well-formedness checked
// as it is fed; Python's own XML parser judges where the check does not
// hold), takes the records of each step as plain tuples, answers with edits
// and writes the bytes each step gives back.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "entries.hpp"
#include "xliff_tmx/interchange_common.hpp"
#include "pyx/access.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/gc_pause.hpp"
#include "pyx/values.hpp"
#include "varno/xml_splice.hpp"

namespace ixn {

namespace {

using pyx::Ref;

// The str objects of texts that repeat from record to record (languages,
// file languages, unit contexts), made once per splicer.
class StrCache {
 public:
  // Returns a new reference in every case, which the caller must release or hand to a container
  // that takes it over.
  PyObject* get(std::string_view text) {
    // The length is in bytes. Longer texts are unlikely to repeat, and keeping them would let the
    // map hold much memory for little gain.
    if (text.size() > 64) return pyx::new_str(text);
    auto found = entries_.find(std::string(text));
    if (found != entries_.end()) return Py_NewRef(found->second.get());
    Ref made(pyx::new_str(text));
    // At 4096 entries the map stops growing but goes on serving what it holds; further texts are
    // made anew at each call. The map keeps a reference of its own beside the one given to the
    // caller.
    if (entries_.size() < 4096) entries_.emplace(std::string(text), Ref::borrow(made.get()));
    return made.release();
  }

 private:
  std::unordered_map<std::string, Ref> entries_;
};

// All that one Python splicer owns. Methods take `access` before they touch the splicer, the cache
// or the output buffer, since a step can run with the interpreter lock let go and another thread
// may then call in.
struct SplicerState {
  pyx::AccessFlag access;
  std::unique_ptr<varno::XmlSplicer> splicer;
  // Kept beside the splicer because `splicer_scan` chooses the shape of its record tuples by it.
  varno::SpliceFormat format = varno::SpliceFormat::Xliff12;
  StrCache cache;
  // The output of a step, kept so that its storage serves every step.
  std::string out;
};

// The object's memory comes from tp_alloc, which runs no C++ constructors, so the C++ members live
// behind a pointer. The object owns that state: `splicer_new` sets it and `splicer_dealloc`
// deletes it.
struct SplicerObject {
  PyObject_HEAD
  SplicerState* state;
};

SplicerState& state_of(PyObject* self) { return *reinterpret_cast<SplicerObject*>(self)->state; }

// Takes whatever has `__index__`, so a float is a TypeError. A negative number or one past 64 bits
// is an OverflowError. The error gets a note naming the parameter.
std::uint64_t limit_arg(PyObject* value, const char* name) {
  Ref index(PyNumber_Index(value));
  unsigned long long limit = 0;
  if (index) limit = PyLong_AsUnsignedLongLong(index.get());
  // The largest 64-bit value is also what the conversion returns on failure, so only a pending
  // error tells them apart: 2**64 - 1 is accepted as a limit, 2**64 is not.
  if (!index || (limit == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  return limit;
}

constexpr pyx::Param kNewParams[] = {{"format_name", true}, {"max_record_nodes", true}, {"max_record_chars", true}};
constexpr pyx::Signature kNewSignature{"XmlSplicer", kNewParams};

PyObject* splicer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind_new<3>(kNewSignature, args, kwargs);
    const std::string format = lib::text_arg(bound[0], "format_name");
    varno::SpliceLimits limits;
    limits.max_record_nodes = limit_arg(bound[1], "max_record_nodes");
    limits.max_record_chars = limit_arg(bound[2], "max_record_chars");
    // Everything that can be refused is done before the Python object exists. Until the release
    // below, the unique_ptr frees the state on any exception.
    auto state = std::make_unique<SplicerState>();
    if (format == "xliff12") {
      state->format = varno::SpliceFormat::Xliff12;
    } else if (format == "xliff2") {
      state->format = varno::SpliceFormat::Xliff2;
    } else if (format == "tmx") {
      state->format = varno::SpliceFormat::Tmx;
    } else {
      throw pyx::ErrorValue::value_error("format_name must be \"xliff12\", \"xliff2\" or \"tmx\"");
    }
    state->splicer = std::make_unique<varno::XmlSplicer>(state->format, limits);
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) throw pyx::PythonErrorSet{};
    // No step that can fail stands between the allocation and this line, so `splicer_dealloc` does
    // not meet an object without its state.
    reinterpret_cast<SplicerObject*>(self)->state = state.release();
    return self;
  });
}

// The type is read first because `self` is gone after tp_free. An instance of a heap type holds a
// reference to its type, which is dropped last; without that the type would never be freed.
void splicer_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<SplicerObject*>(self)->state;
  type->tp_free(self);
  Py_DECREF(type);
}

// The view borrows the object's storage, so the object must outlive it. Only bytes and its
// subclasses are taken: a bytearray could be changed or resized by other Python code while the
// view is being read.
std::string_view bytes_view(PyObject* value, const char* name) {
  if (!PyBytes_Check(value)) {
    PyErr_Format(PyExc_TypeError, "bytes object expected; got %s", Py_TYPE(value)->tp_name);
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  return std::string_view(PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
}

constexpr pyx::Param kFeedParams[] = {{"data", true}};
constexpr pyx::Signature kFeedSignature{"XmlSplicer.feed", kFeedParams};

// Appends input; False (nothing taken) when it is not UTF-8.
PyObject* splicer_feed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<1>(kFeedSignature, args, nargs, kwnames);
    SplicerState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    const std::string_view data = bytes_view(bound[0], "data");
    bool fed = false;
    {
      // The input is read here without a copy made first. That holds because bytes are immutable
      // and the caller's arguments stay referenced for the length of the call.
      pyx::AllowThreadsFor unlocked(data.size());
      fed = state.splicer->feed(data);
    }
    return PyBool_FromLong(fed ? 1 : 0);
  });
}

PyObject* new_int(long long value) { return pyx::check_created(PyLong_FromLongLong(value), "int"); }

// Takes over one reference to each item, so a borrowed object has to be passed through Py_NewRef
// first, as the callers do with None. A null item means that the call which made it failed with a
// Python error set, and that error is passed on.
Ref tuple_of(std::initializer_list<PyObject*> items) {
  Ref tuple(pyx::check_created(PyTuple_New(static_cast<Py_ssize_t>(items.size())), "tuple"));
  Py_ssize_t i = 0;
  for (PyObject* item : items) {
    if (item == nullptr) throw pyx::PythonErrorSet{};
    PyTuple_SET_ITEM(tuple.get(), i++, item);
  }
  return tuple;
}

PyObject* content_text(const varno::SpliceContent& content) {
  // Text is given only for these two states. For the others the caller gets None and has to go by
  // the state number that stands next to it in the tuple.
  if (content.state != varno::SpliceTextState::Text && content.state != varno::SpliceTextState::Coded) Py_RETURN_NONE;
  return pyx::new_str(content.text);
}

// XLIFF: (0, unit_id, element_id, in_file, file_language, unit_context,
// target_state, target_text, target_empty, insertion, target_markup,
// target_marks) where
// insertion is None when the unit has a target, else (has_anchor,
// indentation, namespace, prefix, record local name), and target_markup is
// the target's content as written when elements stand in it, else None, and
// target_marks whether comments or processing instructions stand in it.
Ref xliff_record(const varno::SpliceRecord& record, StrCache& cache) {
  PyObject* insertion = nullptr;
  // Only a unit without a target carries what is needed to insert one. With a target present the
  // field is None, even if that target is empty.
  if (record.target.state == varno::SpliceTextState::Absent) {
    const std::string_view name(record.name);
    const std::size_t colon = name.rfind(':');
    // The local name is what follows the last colon: "x:trans-unit" gives "trans-unit", and a name
    // without a colon is taken whole.
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    insertion = tuple_of({PyBool_FromLong(record.has_anchor ? 1 : 0), pyx::new_str(record.indentation),
                          cache.get(record.namespace_uri), cache.get(record.prefix), cache.get(local)})
                    .release();
  } else {
    insertion = Py_NewRef(Py_None);
  }
  // Goes through the cache because the units of one file repeat the same language. Ids and texts,
  // which mostly differ from record to record, are made directly so that they do not fill it.
  PyObject* file_language = record.file_language ? cache.get(*record.file_language) : Py_NewRef(Py_None);
  // Most units keep their own id: one str serves both.
  Ref unit_id(pyx::new_str(record.unit_id));
  PyObject* element_id =
      record.element_id == record.unit_id ? Py_NewRef(unit_id.get()) : pyx::new_str(record.element_id);
  // The leading 0 marks a record, where `start_tag_item` puts 1, so the caller can tell the two
  // apart in one list. The order of the fields is what the Python side unpacks; a change here
  // needs the same change there.
  return tuple_of({new_int(0), unit_id.release(), element_id,
                   PyBool_FromLong(record.in_file ? 1 : 0), file_language, cache.get(record.unit_context),
                   new_int(static_cast<long long>(record.target.state)), content_text(record.target),
                   PyBool_FromLong(record.target.span.empty ? 1 : 0), insertion,
                   record.target.state == varno::SpliceTextState::Markup && !record.target.markup.empty()
                       ? pyx::new_str(record.target.markup)
                       : Py_NewRef(Py_None),
                   PyBool_FromLong(record.target_marks ? 1 : 0)});
}

// TMX: (0, unit_id, ((language, segment_state, segment_text, segment_markup), ...)),
// the markup (the content as written) with a segment of inline codes, else None.
Ref tmx_record(const varno::SpliceRecord& record, StrCache& cache) {
  Ref variants(pyx::check_created(PyTuple_New(static_cast<Py_ssize_t>(record.variants.size())), "tuple"));
  for (std::size_t i = 0; i < record.variants.size(); ++i) {
    const varno::SpliceVariant& variant = record.variants[i];
    // The markup comes in addition to the text for a coded segment, whereas an XLIFF target gives
    // its markup only in the Markup state, where its text is None.
    PyObject* markup = variant.segment.state == varno::SpliceTextState::Coded ? pyx::new_str(variant.segment.markup)
                                                                              : Py_NewRef(Py_None);
    Ref item = tuple_of({cache.get(variant.language), new_int(static_cast<long long>(variant.segment.state)),
                         content_text(variant.segment), markup});
    // The slot takes over the item's reference, hence the release. The tuple was made with one
    // empty slot per variant, and the loop fills them all before the tuple is handed out.
    PyTuple_SET_ITEM(variants.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return tuple_of({new_int(0), pyx::new_str(record.unit_id), variants.release()});
}

Ref pairs_to_dict(const std::vector<varno::StringPair>& pairs) {
  Ref dict(pyx::check_created(PyDict_New(), "dict"));
  for (const auto& [key, value] : pairs) {
    Ref k(pyx::new_str(key));
    Ref v(pyx::new_str(value));
    // PyDict_SetItem adds references of its own, so `k` and `v` still release theirs here. With a
    // repeated key the last value stays.
    if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) throw pyx::PythonErrorSet{};
  }
  return dict;
}

// (1, name, text, attributes, may_hold)
Ref start_tag_item(const varno::SpliceStartTag& tag) {
  // Has the same leading kind number as the records but a shape of its own, the same for all three
  // formats.
  return tuple_of({new_int(1), pyx::new_str(tag.name), pyx::new_str(tag.text), pairs_to_dict(tag.attributes).release(),
                   PyBool_FromLong(tag.may_hold ? 1 : 0)});
}

// The texts of an iterable of str, for `select`.
std::vector<std::string> texts_of(PyObject* iterable, const char* name) {
  Ref iterator(PyObject_GetIter(iterable));
  if (!iterator) {
    pyx::add_parameter_note(name);
    throw pyx::PythonErrorSet{};
  }
  std::vector<std::string> texts;
  while (Ref item{PyIter_Next(iterator.get())}) texts.push_back(lib::text_arg(item.get(), name));
  if (PyErr_Occurred()) throw pyx::PythonErrorSet{};
  return texts;
}

constexpr pyx::Param kSelectParams[] = {{"ids", true}, {"contexts", true}};
constexpr pyx::Signature kSelectSignature{"XmlSplicer.select", kSelectParams};

// From now on hands over only the records of the units among `ids` (and
// the XLIFF 2 segments of the units among `contexts`); the rest is copied.
PyObject* splicer_select(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<2>(kSelectSignature, args, nargs, kwnames);
    SplicerState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    // Both iterables are read to the end before the splicer is touched, so an error in either
    // leaves the selection as it was.
    std::vector<std::string> ids = texts_of(bound[0], "ids");
    std::vector<std::string> contexts = texts_of(bound[1], "contexts");
    state.splicer->select(std::move(ids), std::move(contexts));
    Py_RETURN_NONE;
  });
}

constexpr pyx::Param kScanParams[] = {{"eof", true}};
constexpr pyx::Signature kScanSignature{"XmlSplicer.scan", kScanParams};

// (items, fault, fault_offset, message): the step's records and start tags,
// and why it stopped short (0 when it did not).
PyObject* splicer_scan(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<1>(kScanSignature, args, nargs, kwnames);
    SplicerState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    const int eof = PyObject_IsTrue(bound[0]);
    if (eof < 0) throw pyx::PythonErrorSet{};
    // Points at a step that the splicer owns. It stays usable here because the exclusive access
    // lasts until the tuple is built, and no other scan can replace the step meanwhile.
    const varno::SpliceStep* step = nullptr;
    {
      pyx::AllowThreads unlocked;
      step = &state.splicer->scan(eof != 0);
    }
    // A step can make many tuples and strings in one go, which would otherwise set off collections
    // that find nothing to free.
    pyx::GcPause no_collection;
    // The list starts with null slots, each filled by PyList_SET_ITEM in the order of the step's
    // items. It must not reach Python code before the loop ends.
    Ref items(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(step->items.size())), "list"));
    const bool tmx = state.format == varno::SpliceFormat::Tmx;
    for (std::size_t i = 0; i < step->items.size(); ++i) {
      const varno::SpliceItem& item = step->items[i];
      Ref made;
      // An item is either a record or a start tag. The format is fixed when the splicer is made,
      // so the records of one splicer all have the same shape.
      if (const auto* record = std::get_if<varno::SpliceRecord>(&item)) {
        made = tmx ? tmx_record(*record, state.cache) : xliff_record(*record, state.cache);
      } else {
        made = start_tag_item(std::get<varno::SpliceStartTag>(item));
      }
      PyList_SET_ITEM(items.get(), static_cast<Py_ssize_t>(i), made.release());
    }
    return tuple_of({items.release(), new_int(static_cast<long long>(step->fault)),
                     new_int(static_cast<long long>(step->fault_offset)), pyx::new_str(step->io_message)})
        .release();
  });
}

constexpr pyx::Param kIndexParams[] = {{"index", true}};
constexpr pyx::Signature kSourceSignature{"XmlSplicer.record_source", kIndexParams};

// Naming the exception makes a number that does not fit raise OverflowError; without it the value
// would be clipped silently. As with the limits, -1 is a valid result unless an error is pending.
Py_ssize_t index_arg(PyObject* value) {
  const Py_ssize_t index = PyNumber_AsSsize_t(value, PyExc_OverflowError);
  if (index == -1 && PyErr_Occurred()) throw pyx::PythonErrorSet{};
  return index;
}

// (text, tokens, namespaces, doctype) of a record of the last step, with
// token offsets counted in characters of `text`.
PyObject* splicer_record_source(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<1>(kSourceSignature, args, nargs, kwnames);
    SplicerState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    const Py_ssize_t index = index_arg(bound[0]);
    // Tested before the cast to size_t, which would turn -1 into a huge index.
    if (index < 0) throw pyx::ErrorValue::value_error("index must not be negative");
    const varno::SpliceRecordSource source = state.splicer->record_source(static_cast<std::size_t>(index));
    // Byte offsets to character offsets.
    std::vector<std::uint32_t> chars(source.text.size() + 1, 0);
    std::uint32_t count = 0;
    // Each byte gets the number of characters that start before it, and bytes of the form 10xxxxxx
    // start none. In "é<b/>" the é takes bytes 0 and 1, so the "<" at byte 2 maps to character 1.
    for (std::size_t i = 0; i < source.text.size(); ++i) {
      chars[i] = count;
      if ((static_cast<unsigned char>(source.text[i]) & 0xC0) != 0x80) ++count;
    }
    // The extra entry serves a token that ends exactly where the text does, whose end offset
    // equals the byte size.
    chars[source.text.size()] = count;
    Ref tokens(pyx::check_created(PyList_New(static_cast<Py_ssize_t>(source.tokens.size())), "list"));
    for (std::size_t i = 0; i < source.tokens.size(); ++i) {
      const varno::SpliceToken& token = source.tokens[i];
      // The name is cut from the UTF-8 text, so it uses the byte offsets as they are; only the
      // start and end handed to Python are converted.
      const std::string_view name = std::string_view(source.text).substr(token.name_start,
                                                                          token.name_end - token.name_start);
      Ref item = tuple_of({new_int(static_cast<long long>(token.kind)), new_int(chars[token.start]),
                           new_int(chars[token.end]), pyx::new_str(name)});
      PyList_SET_ITEM(tokens.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return tuple_of({pyx::new_str(source.text), tokens.release(), pairs_to_dict(source.namespaces).release(),
                     pyx::new_str(source.doctype)})
        .release();
  });
}

constexpr pyx::Param kEmitParams[] = {{"edits", true}};
constexpr pyx::Signature kEmitSignature{"XmlSplicer.emit", kEmitParams};

// Copies the whole list into C++ values, since `emit` works on them with the interpreter lock let
// go and may not touch Python objects then. One bad edit raises before any of them is applied.
std::vector<varno::SpliceEdit> edits_arg(PyObject* value) {
  if (!PyList_Check(value)) {
    PyErr_Format(PyExc_TypeError, "list object expected; got %s", Py_TYPE(value)->tp_name);
    pyx::add_parameter_note("edits");
    throw pyx::PythonErrorSet{};
  }
  std::vector<varno::SpliceEdit> edits;
  const Py_ssize_t count = PyList_GET_SIZE(value);
  edits.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PyList_GET_ITEM(value, i);
    // The size is tested before the fourth item is looked at, because PyTuple_GET_ITEM does no
    // bounds check.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 4 || !PyUnicode_Check(PyTuple_GET_ITEM(item, 3))) {
      throw pyx::ErrorValue::type_error("an edit is a tuple (item, kind, element, text)");
    }
    varno::SpliceEdit edit;
    const Py_ssize_t index = index_arg(PyTuple_GET_ITEM(item, 0));
    const Py_ssize_t kind = index_arg(PyTuple_GET_ITEM(item, 1));
    const Py_ssize_t element = index_arg(PyTuple_GET_ITEM(item, 2));
    // Negative numbers would wrap in the casts below, and a kind outside 0 to 2 must not reach the
    // enum.
    if (index < 0 || element < 0 || kind < 0 || kind > 2) throw pyx::ErrorValue::value_error("invalid splice edit");
    edit.item = static_cast<std::size_t>(index);
    edit.kind = static_cast<varno::SpliceEdit::Kind>(kind);
    edit.element = static_cast<std::size_t>(element);
    Py_ssize_t size = 0;
    // The UTF-8 form is stored with the str object itself and needs no freeing. A str with a lone
    // surrogate has no such form and raises UnicodeEncodeError.
    const char* utf8 = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(item, 3), &size);
    if (utf8 == nullptr) throw pyx::PythonErrorSet{};
    edit.text.assign(utf8, static_cast<std::size_t>(size));
    edits.push_back(std::move(edit));
  }
  return edits;
}

PyObject* new_bytes(const std::string& data) {
  return pyx::check_created(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())), "bytes");
}

// The bytes of the last step with the edits applied.
PyObject* splicer_emit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<1>(kEmitSignature, args, nargs, kwnames);
    SplicerState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    // Converted before the buffer is cleared, so a malformed list leaves the splicer and its
    // output alone.
    const std::vector<varno::SpliceEdit> edits = edits_arg(bound[0]);
    std::string& out = state.out;
    out.clear();
    std::optional<std::string> failure;
    {
      pyx::AllowThreads unlocked;
      failure = state.splicer->emit(edits, out);
    }
    // The message becomes a ValueError, and whatever was written so far is not returned; the next
    // call clears it.
    if (failure) throw pyx::ErrorValue::value_error(*failure);
    // Python gets a copy, which leaves the buffer free for the next step.
    return new_bytes(out);
  });
}

constexpr pyx::Signature kNoArgs{"XmlSplicer", {}};

// A method without arguments that works on the splicer alone.
template <typename Body>
PyObject* with_splicer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Body&& body) {
  // Takes care of the argument check, the exclusive access and the turning of exceptions into
  // Python errors, so that a body has only its own call to make. The body returns a new reference
  // and runs with the interpreter lock held.
  return pyx::guarded([&]() -> PyObject* {
    pyx::bind<0>(kNoArgs, args, nargs, kwnames);
    SplicerState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    return body(*state.splicer);
  });
}

PyObject* splicer_skip_held_tag(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_splicer(self, args, nargs, kwnames, [](auto& splicer) -> PyObject* {
    splicer.skip_held_tag();
    Py_RETURN_NONE;
  });
}

// (fault, bytes): the rest of the input, or the fault that ends it.
PyObject* splicer_finish(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_splicer(self, args, nargs, kwnames, [](auto& splicer) -> PyObject* {
    std::string out;
    // Called in a statement of its own because it fills `out`, which the tuple below copies.
    const varno::SpliceFault fault = splicer.finish(out);
    return tuple_of({new_int(static_cast<long long>(fault)), new_bytes(out)}).release();
  });
}

constexpr pyx::Param kExcerptParams[] = {{"offset", true}, {"chars", true}};
constexpr pyx::Signature kExcerptSignature{"XmlSplicer.excerpt", kExcerptParams};

PyObject* splicer_excerpt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    auto bound = pyx::bind<2>(kExcerptSignature, args, nargs, kwnames);
    SplicerState& state = state_of(self);
    pyx::AccessFlag::Exclusive use(state.access);
    const Py_ssize_t offset = index_arg(bound[0]);
    const Py_ssize_t chars = index_arg(bound[1]);
    // Both are cast to unsigned types below, where a negative number would become a very large
    // one.
    if (offset < 0 || chars < 0) throw pyx::ErrorValue::value_error("offset and chars must not be negative");
    return pyx::new_str(
        state.splicer->excerpt(static_cast<std::uint64_t>(offset), static_cast<std::size_t>(chars)));
  });
}

PyObject* get_carry(PyObject* self, void*) {
  return pyx::guarded([&]() -> PyObject* {
    SplicerState& state = state_of(self);
    pyx::AccessFlag::Shared use(state.access);
    const std::string_view carry = state.splicer->carry();
    // The view belongs to the splicer and may not outlast this access, so the bytes are copied
    // while it is held.
    return pyx::check_created(PyBytes_FromStringAndSize(carry.data(), static_cast<Py_ssize_t>(carry.size())),
                              "bytes");
  });
}

// Stops the well-formedness check: the caller's parser judges the rest.
PyObject* splicer_stop_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_splicer(self, args, nargs, kwnames, [](auto& splicer) -> PyObject* {
    splicer.stop_check();
    Py_RETURN_NONE;
  });
}

// At the end of the input: whether the check holds for the whole document.
PyObject* splicer_finish_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_splicer(self, args, nargs, kwnames, [](auto& splicer) -> PyObject* {
    return PyBool_FromLong(splicer.finish_check() ? 1 : 0);
  });
}

PyObject* get_well_formed(PyObject* self, void*) {
  return pyx::guarded([&]() -> PyObject* {
    SplicerState& state = state_of(self);
    pyx::AccessFlag::Shared use(state.access);
    // Reports the check as it stands after the input fed so far; `finish_check` gives the answer
    // for the whole document.
    return PyBool_FromLong(state.splicer->well_formedness().holds() ? 1 : 0);
  });
}

// Whether the root's start tag was read with the check holding up to it.
PyObject* get_root_read(PyObject* self, void*) {
  return pyx::guarded([&]() -> PyObject* {
    SplicerState& state = state_of(self);
    pyx::AccessFlag::Shared use(state.access);
    const varno::XmlWellFormedCheck& check = state.splicer->well_formedness();
    // Both conditions count, so this turns False again if the check fails later in the document,
    // after the root was read.
    return PyBool_FromLong(check.holds() && check.root_read() ? 1 : 0);
  });
}

// The root's `version` attribute as decoded, None without one.
PyObject* get_root_version(PyObject* self, void*) {
  return pyx::guarded([&]() -> PyObject* {
    SplicerState& state = state_of(self);
    pyx::AccessFlag::Shared use(state.access);
    // Unlike `root_read`, this does not ask whether the check still holds.
    const std::optional<std::string>& version = state.splicer->well_formedness().root_version();
    if (!version) Py_RETURN_NONE;
    return pyx::new_str(*version);
  });
}

PyObject* get_doctype(PyObject* self, void*) {
  return pyx::guarded([&]() -> PyObject* {
    SplicerState& state = state_of(self);
    pyx::AccessFlag::Shared use(state.access);
    return pyx::new_str(state.splicer->doctype());
  });
}

// The text up to the "--" line is what Python shows as the signature, with `$self` marking the
// bound object. The names there should match the Param arrays, which do the actual binding. The
// null entry ends the table.
PyMethodDef kMethods[] = {
    {"feed", pyx::fastcall(splicer_feed), METH_FASTCALL | METH_KEYWORDS, "feed($self, data)\n--\n\n"},
    {"scan", pyx::fastcall(splicer_scan), METH_FASTCALL | METH_KEYWORDS, "scan($self, eof)\n--\n\n"},
    {"select", pyx::fastcall(splicer_select), METH_FASTCALL | METH_KEYWORDS, "select($self, ids, contexts)\n--\n\n"},
    {"record_source", pyx::fastcall(splicer_record_source), METH_FASTCALL | METH_KEYWORDS,
     "record_source($self, index)\n--\n\n"},
    {"emit", pyx::fastcall(splicer_emit), METH_FASTCALL | METH_KEYWORDS, "emit($self, edits)\n--\n\n"},
    {"skip_held_tag", pyx::fastcall(splicer_skip_held_tag), METH_FASTCALL | METH_KEYWORDS,
     "skip_held_tag($self)\n--\n\n"},
    {"finish", pyx::fastcall(splicer_finish), METH_FASTCALL | METH_KEYWORDS, "finish($self)\n--\n\n"},
    {"excerpt", pyx::fastcall(splicer_excerpt), METH_FASTCALL | METH_KEYWORDS, "excerpt($self, offset, chars)\n--\n\n"},
    {"stop_check", pyx::fastcall(splicer_stop_check), METH_FASTCALL | METH_KEYWORDS, "stop_check($self)\n--\n\n"},
    {"finish_check", pyx::fastcall(splicer_finish_check), METH_FASTCALL | METH_KEYWORDS,
     "finish_check($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Without setters these attributes are read-only, and assigning to one raises AttributeError.
PyGetSetDef kGetSet[] = {
    {"carry", get_carry, nullptr, nullptr, nullptr},
    {"doctype", get_doctype, nullptr, nullptr, nullptr},
    {"well_formed", get_well_formed, nullptr, nullptr, nullptr},
    {"root_read", get_root_read, nullptr, nullptr, nullptr},
    {"root_version", get_root_version, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No traverse or clear slot is needed: the only Python objects a splicer holds are the cached
// strs, which cannot form reference cycles.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(splicer_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(splicer_dealloc)},
    {Py_tp_methods, kMethods},
    {Py_tp_getset, kGetSet},
    {Py_tp_doc, const_cast<char*>("XmlSplicer(format_name, max_record_nodes, max_record_chars)\n--\n\n")},
    {0, nullptr},
};

// Without the base type flag Python code cannot subclass it. The part before the last dot becomes
// the type's `__module__`.
PyType_Spec kSpec = {"varno._interchange_native.XmlSplicer", sizeof(SplicerObject), 0, Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

// Returns a new reference, or null with a Python error set, so the caller has to test it.
PyObject* splicer_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &kSpec, nullptr); }

}  // namespace ixn
