#pragma once

// The extensions of a JSON i18n unit ("input_format" and "json_path"), kept
// deferred: a small object that holds the unit id's str and how many of its
// bytes are the "#" suffix, from which the path is spelled when the dict is
// first asked for. Most units are never asked, and the dict and the path's
// text would cost more than the unit's own texts. The unit keeps the object
// in its private slot `_extensions`; its class marks it with
// DEFERRED_EXTENSIONS. The dict, once built, is kept and handed to every
// asker, so records sharing the object (shallow copies) share the dict.
// Pickled and copied as that dict. Every function needs the interpreter lock.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pyx/ref.hpp"
#include "varno/string_map.hpp"

namespace ixn::convert {

// The deferred extensions of a unit whose id is `unit_id` (a str, held);
// `json_path` is the path's text where the id cannot spell it.
pyx::Ref deferred_json_extensions(PyObject* unit_id, std::size_t suffix_bytes, std::optional<std::string>& json_path);

// A str the unit holds already and its text, which a value equal to it
// takes rather than a copy; none when `object` is null.
struct SharedText {
  PyObject* object = nullptr;
  std::string_view text;
};

// The extensions of a PO unit kept deferred in the same way: the pairs as
// the reader gave them, written compactly into the object, spelled as a
// dict of strs, in their order, when first asked for; a value equal to
// `first` or `second` is that str. Most units of a catalog are never asked,
// and the dict and its strs cost more than the unit's own texts.
pyx::Ref deferred_pair_extensions(const varno::OrderedStringMap& pairs, const SharedText& first,
                                  const SharedText& second);

// The text a JSON i18n unit's deferred extensions spell their "json_path"
// from, while their dict is not built: the unit id without its "#" suffix,
// whose names joined by "." are the path's names (a view into the id's
// UTF-8, which the object holds). Nullopt when `value` is no such record,
// its dict is built, its path is held as text, or the id has no UTF-8 form:
// the dict then says what the path is. A writer that walks every unit's
// path would otherwise spell each as JSON and parse it back, and leave
// every unit holding its dict.
std::optional<std::string_view> deferred_joined_path(PyObject* value);

// The dict a deferred record stands for (a new reference, built on the
// first request), or null when `value` is no deferred record.
PyObject* built_deferred_extensions(PyObject* value);

// Visits the pairs of a PO unit's deferred extensions not yet built into
// their dict, in their order, as (key, value) strs that live for the visit
// only, without building (and so keeping) the dict: a writer that reads
// every unit's extensions once would otherwise leave each unit holding its
// dict. Nullopt when `value` is no such record (a dict, or a record whose
// dict was built: the dict is then what the unit holds); else whether every
// visit returned true (the first false ends the walk).
std::optional<bool> each_deferred_pair(PyObject* value, const std::function<bool(PyObject*, PyObject*)>& visit);

}  // namespace ixn::convert
