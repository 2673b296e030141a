#pragma once

#include <array>

#include "pyx/ref.hpp"
#include "varno/unit.hpp"

namespace ixn::convert {

// The data-model classes through which native code builds Python records.
// Every call (once per batch, or once per unit for the placeholder
// operations) gets them as the modules hold them now, so that a class
// replaced in varno.data.structure is picked up by the next call.
struct DataModelClasses {
  pyx::Ref AdjacentContext;
  pyx::Ref BaseStructure;
  pyx::Ref CodePart;
  pyx::Ref Comment;
  pyx::Ref Data;
  pyx::Ref Meta;
  pyx::Ref Origin;
  pyx::Ref Plural;
  pyx::Ref PluralCategory;
  pyx::Ref Tags;
  pyx::Ref TargetData;
  pyx::Ref TargetTags;
  pyx::Ref TextPart;
  pyx::Ref TieData;
  pyx::Ref TieType;
  // The markers of an omitted container (the structure module's OMITTED_DICT,
  // OMITTED_LIST and OMITTED_META). Passed for an empty one, they leave the
  // record without a container of its own until one is read.
  pyx::Ref omitted_dict;
  pyx::Ref omitted_list;
  pyx::Ref omitted_meta;
  // The TranslationStatus members, indexed by NativeTranslationStatus code.
  std::array<pyx::Ref, varno::kTranslationStatusCount> status;

  // TieType and PluralCategory members already made for this table, by code.
  // Calling an enumeration class runs its metaclass's __call__ in Python
  // (about a microsecond, once per tag), and for the same text it gives the
  // same member every time, so each code is called for once per batch (and
  // a table handed out from the kept one comes with every member filled).
  mutable std::array<pyx::Ref, varno::kInlineTagKindCount> tie_types;
  mutable std::array<pyx::Ref, varno::kPluralCategoryCount> plural_categories;

  PyObject* status_member(varno::NativeTranslationStatus code) const noexcept {
    return status[static_cast<std::size_t>(code)].get();
  }
};

// Imports varno.data.structure and varno.data.tag_types and looks the
// classes up. The table last made is kept and handed out again (as a copy)
// while both modules are the ones in sys.modules, each class is the one its
// module holds, and TranslationStatus, TieType and PluralCategory have not
// been modified since. Needs the interpreter lock; on failure the import's or the
// lookup's own exception is pending and PythonErrorSet is thrown.
DataModelClasses import_data_model_classes();

}  // namespace ixn::convert
