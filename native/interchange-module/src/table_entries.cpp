// The rows of the CSV and XLSX writers: a batch of units in, the text of
// their rows out, laid out as the csv module and openpyxl lay them out, so
// that no cell of a plain unit becomes a Python object.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "arg_values.hpp"
#include "placeholder_args.hpp"
#include "plain_units.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/error.hpp"
#include "pyx/ref.hpp"
#include "table_entries.hpp"
#include "varno/table_text.hpp"

namespace ixn {

namespace {

using pyx::Ref;
namespace table_text = varno::table_text;

// What a column holds: the tabular export plan's cell kinds. A target
// locale's column is kLocale plus the locale's position.
enum Cell : long {
  kEmpty = 0,
  kId = 1,
  kSource = 2,
  kSingle = 3,
  kStatus = 4,
  kComment = 5,
  kOnly = 6,
  // Has to stay the highest kind, since every larger value is read as a locale position: with two
  // locales, 7 is the first and 8 the second.
  kLocale = 7,
};

// The checked column plan of one call. `locales`, `folded` and `legacy` run in parallel, one
// element per target locale, and a locale cell indexes them by its value minus kLocale.
struct Layout {
  std::vector<long> cells;
  std::vector<std::string> locales;
  std::vector<std::string> folded;
  std::vector<bool> legacy;
  bool status_from_targets = false;
  std::size_t max_characters = 0;
};

using arg_values::type_error;

// Copies the UTF-8 form, so the result does not depend on the str staying alive. A str that has no
// UTF-8 form, such as one with a lone surrogate, raises the interpreter's error.
std::string text_arg(PyObject* value) {
  if (!PyUnicode_Check(value)) type_error("str", value);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) throw pyx::PythonErrorSet{};
  return std::string(data, static_cast<std::size_t>(size));
}

std::vector<std::string> texts_arg(PyObject* value) {
  if (!PyTuple_Check(value)) type_error("tuple", value);
  std::vector<std::string> texts;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(value); ++i) texts.push_back(text_arg(PyTuple_GET_ITEM(value, i)));
  return texts;
}

long integer_arg(PyObject* value) { return arg_values::integer(value); }

// Turns the Python arguments into a Layout and rejects whatever the row code would later use
// unchecked. After it returns, each locale cell has a locale, a folded locale and a legacy flag at
// its position.
Layout layout_arg(PyObject* cells, PyObject* locales, PyObject* folded, PyObject* legacy, PyObject* from_targets,
                  PyObject* max_characters) {
  Layout layout;
  if (!PyTuple_Check(cells)) type_error("tuple", cells);
  layout.locales = texts_arg(locales);
  layout.folded = texts_arg(folded);
  if (!PyTuple_Check(legacy)) type_error("tuple", legacy);
  // cell_text and the entry lookup index all three lists with one position, so a shorter list
  // would be read past its end.
  if (layout.folded.size() != layout.locales.size() ||
      static_cast<std::size_t>(PyTuple_GET_SIZE(legacy)) != layout.locales.size()) {
    PyErr_SetString(PyExc_ValueError, "one folded locale and one legacy flag per locale expected");
    throw pyx::PythonErrorSet{};
  }
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(legacy); ++i) {
    layout.legacy.push_back(placeholder_args::flag(PyTuple_GET_ITEM(legacy, i), "legacy_columns"));
  }
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cells); ++i) {
    const long cell = integer_arg(PyTuple_GET_ITEM(cells, i));
    // With two locales the kinds 0 to 8 pass and 9 fails, as 9 - 7 = 2 is no position. The cast to
    // size_t is reached only for kinds from kLocale up, so it never sees a negative number.
    if (cell < kEmpty || (cell >= kLocale && static_cast<std::size_t>(cell - kLocale) >= layout.locales.size())) {
      PyErr_Format(PyExc_ValueError, "cell kind %ld names no column content", cell);
      throw pyx::PythonErrorSet{};
    }
    layout.cells.push_back(cell);
  }
  layout.status_from_targets = placeholder_args::flag(from_targets, "status_from_targets");
  const long limit = integer_arg(max_characters);
  // Checked before the cast below, which would turn -1 into a huge limit.
  if (limit < 0) {
    PyErr_SetString(PyExc_ValueError, "max_characters must not be negative");
    throw pyx::PythonErrorSet{};
  }
  layout.max_characters = static_cast<std::size_t>(limit);
  return layout;
}

// The cells of one unit, and what its row needs besides the unit.
class RowCells {
 public:
  // Keeps a reference to the layout and a bare pointer to the unknown status, so both must outlive
  // this object.
  RowCells(const Layout& layout, PyObject* unknown) : layout_(layout), unknown_(unknown) {}

  // The unit's cells; false when one is longer than a cell may be.
  bool fill(const plain::PlainUnit& unit, const std::vector<std::ptrdiff_t>& entries) {
    // The buffers are reused from row to row. comment_ has to be emptied here because comment_text
    // appends to it.
    cells_.clear();
    comment_.clear();
    for (const long cell : layout_.cells) {
      const std::string_view text = cell_text(unit, entries, cell);
      // A text never has more code points than bytes, so the costlier count runs only when the
      // byte length exceeds the limit. With a limit of 4, three two-byte letters (6 bytes) are
      // counted, found to be 3 characters and accepted.
      if (text.size() > layout_.max_characters && table_text::code_points(text) > layout_.max_characters) {
        return false;
      }
      cells_.push_back(text);
    }
    return true;
  }

  // The views point into the unit last filled and into comment_, so they must be used before the
  // next fill and while that unit is unchanged.
  const std::vector<std::string_view>& cells() const noexcept { return cells_; }

 private:
  // Picks the text for one column; an absent text gives an empty cell. Kinds that the switch does
  // not name fall through to the locale lookup, which relies on the range check in layout_arg.
  std::string_view cell_text(const plain::PlainUnit& unit, const std::vector<std::ptrdiff_t>& entries, long cell) {
    switch (cell) {
      case kId: return unit.id;
      case kSource: return unit.source;
      case kSingle: return unit.target.value_or(std::string_view());
      case kStatus: return status_text(unit);
      case kComment: return comment_text(unit);
      case kOnly:
        // With exactly one target its text is used, even when that leaves the cell empty; with
        // none or several, the unit's own target is used.
        if (unit.targets.size() == 1) return unit.targets[0].text.value_or(std::string_view());
        return unit.target.value_or(std::string_view());
      case kEmpty: return {};
      default: break;
    }
    const std::size_t locale = static_cast<std::size_t>(cell - kLocale);
    const std::ptrdiff_t entry = entries[locale];
    // An entry found for the locale settles the cell: if it has no text, the cell is empty and the
    // legacy column is not consulted. A negative index means that no entry was found.
    if (entry >= 0) return unit.targets[static_cast<std::size_t>(entry)].text.value_or(std::string_view());
    if (layout_.legacy[locale]) return unit.target.value_or(std::string_view());
    return {};
  }

  // The unit's status, or its first known target status in a document
  // without a target locale; nothing for an unknown one.
  std::string_view status_text(const plain::PlainUnit& unit) const {
    PyObject* status = unit.status;
    if (layout_.status_from_targets) {
      for (const plain::TargetEntry& entry : unit.targets) {
        // Statuses are compared by object identity, so `unknown_` must be the very member the
        // units carry. If no target has a known status, the unit's own status stands.
        if (entry.status != unknown_) {
          status = entry.status;
          break;
        }
      }
    }
    if (status == unknown_) return {};
    return plain::utf8_view(status).value_or(std::string_view());
  }

  // Joins the non-empty comments with "; " in comment_, which keeps the bytes alive for the
  // returned view. For example "a", "" and "b" give "a; b".
  std::string_view comment_text(const plain::PlainUnit& unit) {
    for (const std::string_view context : unit.comments) {
      if (context.empty()) continue;
      if (!comment_.empty()) comment_ += "; ";
      comment_ += context;
    }
    return comment_;
  }

  const Layout& layout_;
  PyObject* unknown_;
  std::vector<std::string_view> cells_;
  std::string comment_;
};

// The order here fixes the positions that write_table_rows reads: undo is bound[7] and
// max_characters bound[8], for instance. Moving an entry means changing those indices too.
constexpr pyx::Param kRowsParams[] = {
    {"items", true},  {"start", true},           {"cells", true}, {"locales", true},        {"folded_locales", true},
    {"legacy_columns", true}, {"status_from_targets", true}, {"undo", true}, {"max_characters", true},
    {"first_row", true}};
constexpr pyx::Signature kRows{"write_table_rows", kRowsParams};

// The limit handed to the batch for one call; the caller goes on from the returned stop index.
constexpr std::size_t kBatchUnits = 512;

// Writes rows for a stretch of `items` beginning at `start` and returns (bytes, stop), where stop
// is the index of the first item not written. Arguments are checked first, then the units are
// taken into a batch, and the rows are laid out from that batch.
PyObject* write_table_rows(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<10>(kRows, argv, nargs, kwnames);
    PyObject* items = bound[0];
    if (!PyList_Check(items)) type_error("list", items);
    const long start = integer_arg(bound[1]);
    // A start equal to the list's length is allowed.
    if (start < 0 || start > PyList_GET_SIZE(items)) {
      PyErr_SetString(PyExc_ValueError, "start lies outside the items");
      throw pyx::PythonErrorSet{};
    }
    const Layout layout = layout_arg(bound[2], bound[3], bound[4], bound[5], bound[6], bound[8]);
    const long undo = integer_arg(bound[7]);
    // The number is cast to an enum below, so its range has to be settled here.
    if (undo < 0 || undo > 2) {
      PyErr_SetString(PyExc_ValueError, "undo must be 0, 1 or 2");
      throw pyx::PythonErrorSet{};
    }
    const long first_row = integer_arg(bound[9]);
    if (first_row < 0) {
      PyErr_SetString(PyExc_ValueError, "first_row must not be negative");
      throw pyx::PythonErrorSet{};
    }
    // Statuses and comments are requested from the batch only if some column shows them.
    plain::Needs needs;
    for (const long cell : layout.cells) {
      needs.statuses = needs.statuses || cell == kStatus;
      needs.comments = needs.comments || cell == kComment;
    }
    plain::PlainBatch batch(items, start, needs, static_cast<plain::Undo>(undo));
    // Each unit's entry for each target locale column, looked up before the
    // texts are undone (the lookup may call str.lower).
    std::vector<std::vector<std::ptrdiff_t>> entries;
    // Handles the units from `first` to the end and appends one list of indices for each, so that
    // entries[u] belongs to units[u]; the row loop below depends on that match.
    batch.take(static_cast<Py_ssize_t>(kBatchUnits), [&](std::size_t first) {
      auto& units = batch.units();
      for (std::size_t u = first; u < units.size(); ++u) {
        std::vector<std::ptrdiff_t> found;
        for (std::size_t i = 0; i < layout.locales.size(); ++i) {
          found.push_back(plain::PlainBatch::entry_for(units[u], layout.locales[i], layout.folded[i], batch.keep()));
        }
        entries.push_back(std::move(found));
      }
    });
    std::string out;
    RowCells row(layout, batch.classes().status_member(varno::NativeTranslationStatus::Unknown));
    Py_ssize_t written = 0;
    for (const plain::PlainUnit& unit : batch.units()) {
      // A unit with an overlong cell ends the batch without an error, and the rows before it are
      // kept. With start 100 and the third unit too long, written is 2 and stop is 102, the index
      // of that unit. If the first unit is too long, the bytes are empty and stop equals start.
      if (!row.fill(unit, entries[static_cast<std::size_t>(written)])) break;
      // Zero selects CSV, which has no row numbers. Any other value selects XLSX and numbers the
      // rows from there: with first_row 2, the third row written gets number 4.
      if (first_row == 0) {
        table_text::append_csv_row(out, row.cells());
      } else {
        table_text::append_xlsx_row(out, static_cast<std::uint64_t>(first_row + written), row.cells());
      }
      ++written;
    }
    Ref data(pyx::check_created(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())), "bytes"));
    Ref stop(pyx::check_created(PyLong_FromSsize_t(start + written), "int"));
    return PyTuple_Pack(2, data.get(), stop.get());
  });
}

constexpr pyx::Param kXlsxRowParams[] = {{"row", true}, {"cells", true}};
constexpr pyx::Signature kXlsxRow{"xlsx_row_xml", kXlsxRowParams};

// Lays out a single XLSX row from a list of str through the same function as the batch writer. Row
// numbers start at 1 here, and zero is rejected because it has no CSV meaning in this function.
PyObject* xlsx_row_xml(PyObject*, PyObject* const* argv, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<2>(kXlsxRow, argv, nargs, kwnames);
    const long row = integer_arg(bound[0]);
    if (row < 1) {
      PyErr_SetString(PyExc_ValueError, "row must be at least 1");
      throw pyx::PythonErrorSet{};
    }
    if (!PyList_Check(bound[1])) type_error("list", bound[1]);
    std::vector<std::string> texts;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(bound[1]); ++i) texts.push_back(text_arg(PyList_GET_ITEM(bound[1], i)));
    // The views are made only after `texts` is complete, since growing the vector may move its
    // strings and leave earlier views dangling.
    const std::vector<std::string_view> cells(texts.begin(), texts.end());
    std::string out;
    table_text::append_xlsx_row(out, static_cast<std::uint64_t>(row), cells);
    return pyx::check_created(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())), "bytes");
  });
}

// The interpreter keeps a pointer to a method definition for as long as its function exists, so
// these are statics and the accessors below return their addresses. The text up to the "--" line
// becomes the function's signature for introspection.
PyMethodDef kWriteTableRowsDef{
    "write_table_rows", pyx::fastcall(write_table_rows), METH_FASTCALL | METH_KEYWORDS,
    "write_table_rows(items, start, cells, locales, folded_locales, legacy_columns, status_from_targets, undo, "
    "max_characters, first_row)\n--\n\n"};
PyMethodDef kXlsxRowXmlDef{"xlsx_row_xml", pyx::fastcall(xlsx_row_xml), METH_FASTCALL | METH_KEYWORDS,
                           "xlsx_row_xml(row, cells)\n--\n\n"};

}  // namespace

PyMethodDef* write_table_rows_def() { return &kWriteTableRowsDef; }
PyMethodDef* xlsx_row_xml_def() { return &kXlsxRowXmlDef; }

}  // namespace ixn
