#pragma once

// The document-header attributes that PoReader and VarnoReader show alike
// (locales, languages, export origin and time, extensions), each read under
// the reader's shared access lock. A reader type names how to reach its lock
// and its header, which outlives the reader's closing:
//
//   struct Access {
//     static pyx::AccessFlag& access(PyObject* self);
//     static const varno::DocumentHeader& header(PyObject* self);
//   };

#include <array>
#include <cstddef>

#include "convert/to_python.hpp"
#include "pyx/access.hpp"
#include "pyx/entry.hpp"
#include "pyx/values.hpp"
#include "varno/unit.hpp"

namespace ixn::header_attributes {

using Header = varno::DocumentHeader;

template <class Access, class Make>
PyObject* read(PyObject* self, Make make) {
  return pyx::guarded([&]() -> PyObject* {
    pyx::AccessFlag::Shared use(Access::access(self));
    return make(Access::header(self));
  });
}

template <class Access>
PyObject* source_locale(PyObject* self, void*) {
  return read<Access>(self, [](const Header& header) { return pyx::new_str(header.source_locale); });
}
template <class Access>
PyObject* target_locale(PyObject* self, void*) {
  return read<Access>(self, [](const Header& header) { return pyx::new_optional_str(header.target_locale); });
}
template <class Access>
PyObject* source_language(PyObject* self, void*) {
  return read<Access>(self, [](const Header& header) { return pyx::new_optional_str(header.source_language); });
}
template <class Access>
PyObject* target_language(PyObject* self, void*) {
  return read<Access>(self, [](const Header& header) { return pyx::new_optional_str(header.target_language); });
}
template <class Access>
PyObject* target_locales(PyObject* self, void*) {
  return read<Access>(self, [](const Header& header) { return pyx::new_str_list(header.target_locales); });
}
template <class Access>
PyObject* target_languages(PyObject* self, void*) {
  return read<Access>(self, [](const Header& header) { return pyx::new_str_list(header.target_languages); });
}
template <class Access>
PyObject* export_origin(PyObject* self, void*) {
  return read<Access>(self, [](const Header& header) { return pyx::new_str(header.export_origin); });
}
template <class Access>
PyObject* export_timestamp(PyObject* self, void*) {
  return read<Access>(self, [](const Header& header) { return pyx::new_str(header.export_timestamp); });
}
template <class Access>
PyObject* extensions(PyObject* self, void*) {
  return read<Access>(self, [](const Header& header) {
    return convert::string_map_to_py(varno::OrderedStringMap(header.extensions)).release();
  });
}

// A reader type's attribute table: its own entries, then those above, then
// the end marker.
template <class Access, std::size_t N>
std::array<PyGetSetDef, N + 10> attribute_table(const PyGetSetDef (&own)[N]) {
  const PyGetSetDef shared[] = {
      {"source_locale", source_locale<Access>, nullptr, nullptr, nullptr},
      {"target_locale", target_locale<Access>, nullptr, nullptr, nullptr},
      {"source_language", source_language<Access>, nullptr, nullptr, nullptr},
      {"target_language", target_language<Access>, nullptr, nullptr, nullptr},
      {"target_locales", target_locales<Access>, nullptr, nullptr, nullptr},
      {"target_languages", target_languages<Access>, nullptr, nullptr, nullptr},
      {"export_origin", export_origin<Access>, nullptr, nullptr, nullptr},
      {"export_timestamp", export_timestamp<Access>, nullptr, nullptr, nullptr},
      {"extensions", extensions<Access>, nullptr, nullptr, nullptr},
  };
  std::array<PyGetSetDef, N + 10> table{};
  std::size_t next = 0;
  for (const PyGetSetDef& entry : own) table[next++] = entry;
  for (const PyGetSetDef& entry : shared) table[next++] = entry;
  table[next] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  return table;
}

}  // namespace ixn::header_attributes
