// The class JsonI18nTree: the member tree of a JSON i18n export of an
// in-memory document, built and written natively. Units go in a batch at a
// time from the document's own pairs (each file's text made ready as the
// export projection makes it) or one at a time from Python, for a unit the
// batch leaves; no Python object is made per member. Every object member
// keeps the place where it was created, a clash of two units' paths is
// refused with the message naming both, and each file is handed out in
// chunks of bytes, escaped as the standard encoder escapes without ASCII
// escaping; a string literal holding a lone surrogate, which has no UTF-8
// form, is written with ASCII escapes (in flat files cut every 64 Ki
// characters, each cut escaped on its own, as the row writer does).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "arg_values.hpp"
#include "convert/deferred_extensions.hpp"
#include "entries.hpp"
#include "json_i18n_files.hpp"
#include "placeholder_args.hpp"
#include "plain_units.hpp"
#include "varno/json_names.hpp"
#include "pyx/access.hpp"
#include "pyx/args.hpp"
#include "pyx/entry.hpp"
#include "pyx/error.hpp"
#include "pyx/owning_object.hpp"
#include "pyx/ref.hpp"

namespace ixn {

namespace {

using arg_values::type_error;
using json_files::FileLocale;
using pyx::Ref;

constexpr std::size_t kBatchUnits = 512;
constexpr std::size_t kMaxDepth = 256;
constexpr std::size_t kMaxComponentChars = 67108864;
// A flat file's literal is escaped this many characters at a time.
constexpr std::size_t kCutChars = 65536;
// A chunk handed out holds at least this many bytes, unless it is the last.
constexpr std::size_t kChunkBytes = 65536;
constexpr std::uint32_t kNoValue = UINT32_MAX;
// An object of up to this many members finds them in its list, a larger
// one in its own table.
constexpr std::size_t kListedMembers = 8;

// The bytes of the names, ids and texts: blocks that never move, so that
// a view stays valid while the tree lives.
class Arena {
 public:
  std::string_view store(std::string_view text) {
    if (text.empty()) return std::string_view("");
    if (text.size() > kBlockBytes / 4) {
      blocks_.push_back(std::make_unique<char[]>(text.size()));
      std::memcpy(blocks_.back().get(), text.data(), text.size());
      return std::string_view(blocks_.back().get(), text.size());
    }
    if (text.size() > left_) {
      blocks_.push_back(std::make_unique<char[]>(kBlockBytes));
      next_ = blocks_.back().get();
      left_ = kBlockBytes;
    }
    char* const at = next_;
    std::memcpy(at, text.data(), text.size());
    next_ += text.size();
    left_ -= text.size();
    return std::string_view(at, text.size());
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct Node {
  std::string_view name;
  std::uint64_t hash = 0;
  std::uint32_t value = kNoValue;       // a string member's value, else an object member
  std::vector<std::uint32_t> children;  // an object member's members, in creation order
  // A large object's members by hash, open addressing; 0 is empty, as the
  // root is no one's member.
  std::vector<std::uint32_t> table;
};

struct Value {
  std::string_view key;
  std::size_t first_text = 0;  // its texts, one per file, from here in `texts`
};

// The hash of a member's name.
std::uint64_t member_hash(std::string_view name) noexcept {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  std::uint64_t h = (name.size() + 1) * kMul;
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 31;
  }
  std::uint64_t tail = 0;
  if (i < name.size()) std::memcpy(&tail, name.data() + i, name.size() - i);
  h = (h ^ tail) * kMul;
  return h ^ (h >> 29);
}

// ---- escaping

constexpr char kHex[] = "0123456789abcdef";

bool has_surrogate(std::string_view text) noexcept {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return true;
  }
  return false;
}

void append_unit_escape(std::string& out, std::uint32_t code) {
  const char escape[6] = {'\\', 'u', kHex[(code >> 12) & 0xF], kHex[(code >> 8) & 0xF], kHex[(code >> 4) & 0xF],
                          kHex[code & 0xF]};
  out.append(escape, 6);
}

// The short escape of an ASCII character, or 0 when it has none.
char short_escape(unsigned char c) noexcept {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    case '\b': return 'b';
    case '\f': return 'f';
    default: return 0;
  }
}

// Whether any of the eight bytes is a control character, '"' or '\\'.
bool word_needs_escape(std::uint64_t word) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  // A byte below 0x20: (byte - 0x20) borrows into its high bit while the byte itself has none.
  const bool control = (((word - kOnes * 0x20) & ~word) & kHigh) != 0;
  return control || has_zero(word ^ (kOnes * '"')) || has_zero(word ^ (kOnes * '\\'));
}

void escape_plain(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (word_needs_escape(word)) break;
      i += 8;
    }
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    const char letter = short_escape(c);
    if (letter != 0) {
      out.push_back('\\');
      out.push_back(letter);
    } else {
      append_unit_escape(out, c);
    }
  }
  out.append(text.data() + run, text.size() - run);
}

// The length in bytes of the character led by `lead`.
std::size_t char_bytes(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

void escape_ascii(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t size = std::min(char_bytes(lead), text.size() - i);
    if (size == 1) {
      const char letter = short_escape(lead);
      if (letter != 0) {
        out.push_back('\\');
        out.push_back(letter);
      } else if (lead < 0x20 || lead > 0x7E) {
        append_unit_escape(out, lead);
      } else {
        out.push_back(static_cast<char>(lead));
      }
      ++i;
      continue;
    }
    std::uint32_t code = lead & (size == 2 ? 0x1F : size == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < size; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (code >= 0x10000) {
      const std::uint32_t v = code - 0x10000;
      append_unit_escape(out, 0xD800 | (v >> 10));
      append_unit_escape(out, 0xDC00 | (v & 0x3FF));
    } else {
      append_unit_escape(out, code);
    }
    i += size;
  }
}

// `text` as one JSON string literal; `cut` escapes it 64 Ki characters at a
// time, each cut with ASCII escapes only when it holds a lone surrogate.
void append_literal(std::string& out, std::string_view text, bool cut) {
  out.push_back('"');
  if (!has_surrogate(text)) {
    escape_plain(out, text);
  } else if (!cut) {
    escape_ascii(out, text);
  } else {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = start;
      for (std::size_t chars = 0; chars < kCutChars && end < text.size(); ++chars) {
        end += char_bytes(static_cast<unsigned char>(text[end]));
      }
      end = std::min(end, text.size());
      const std::string_view piece = text.substr(start, end - start);
      if (has_surrogate(piece)) {
        escape_ascii(out, piece);
      } else {
        escape_plain(out, piece);
      }
      start = end;
    }
  }
  out.push_back('"');
}

std::size_t char_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// ---- the tree

struct Frame {
  std::uint32_t node;
  std::size_t next;
};

class Tree {
 public:
  Tree(std::vector<FileLocale> files, plain::Undo undo, bool nested)
      : files_(std::move(files)), undo_(undo), nested_(nested) {
    nodes_.emplace_back();
  }

  std::size_t files() const noexcept { return files_.size(); }

  // Places the units of items[start:] the batch reads; the index of the
  // first unit left.
  Py_ssize_t take(PyObject* items, Py_ssize_t start) {
    plain::PlainBatch batch(items, start, plain::Needs{}, undo_);
    std::vector<std::ptrdiff_t> entries;
    batch.take(static_cast<Py_ssize_t>(kBatchUnits),
               [&](std::size_t first) { json_files::add_file_entries(entries, batch, first, files_); });
    const auto& units = batch.units();
    Ref loads;
    std::vector<std::string_view> texts(files_.size());
    std::vector<PyObject*> reads(files_.size());
    std::vector<std::string_view> path;
    std::vector<std::string> owned;
    Held held;
    held.texts.assign(files_.size(), 0);
    held.key = true;
    for (std::size_t u = 0; u < units.size(); ++u) {
      const plain::PlainUnit& unit = units[u];
      PyObject* pair = PyList_GET_ITEM(items, start + static_cast<Py_ssize_t>(u));
      for (std::size_t f = 0; f < files_.size(); ++f) {
        texts[f] = json_files::shown_text(unit, files_[f], entries[u * files_.size() + f], reads[f]);
      }
      Ref names;
      held.path = true;
      if (nested_) {
        path.clear();
        const OwnPath own = unit_path(unit, PyTuple_GET_ITEM(pair, 1), loads, names, owned, path);
        // Decoded names are copied into the tree; the rest lie in held objects.
        held.path = own != OwnPath::Owned;
        // A path Python must read (or refuse) leaves the unit to Python.
        if (own == OwnPath::Python) return start + static_cast<Py_ssize_t>(u);
        if (own == OwnPath::None) split_id(unit.id, path);
        check_path(path);
      }
      // The id, the texts as read and the names are viewed where they lie,
      // in the str objects the tree holds; an undone text is copied.
      held_.push_back(Ref::borrow(PyTuple_GET_ITEM(pair, 0)));
      if (names) held_.push_back(std::move(names));
      for (std::size_t f = 0; f < files_.size(); ++f) {
        held.texts[f] = reads[f] != nullptr;
        if (reads[f] != nullptr) held_.push_back(Ref::borrow(reads[f]));
      }
      add(unit.id, texts, nested_ ? &path : nullptr, held);
    }
    return batch.stop();
  }

  // Which views of a unit lie in objects the tree holds (else they are copied).
  struct Held {
    bool key = false;
    bool path = false;
    std::vector<char> texts;
  };

  // Keeps `object` while the tree lives.
  void hold(Ref object) { held_.push_back(std::move(object)); }

  // Places one unit; `path` (checked already) is null in flat output.
  void add(std::string_view key, const std::vector<std::string_view>& texts, const std::vector<std::string_view>* path,
           const Held& held) {
    if (path == nullptr) {
      push_value(key, texts, held);
      return;
    }
    std::uint32_t parent = 0;
    const std::size_t last = path->size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
      const std::string_view name = (*path)[i];
      if (i < chain_.size() && nodes_[chain_[i]].name == name) {
        parent = chain_[i];
        continue;
      }
      chain_.resize(i);
      std::uint32_t child = find(parent, name);
      if (child == kNoValue) {
        child = create(parent, name, held.path);
      } else if (nodes_[child].value != kNoValue) {
        raise_clash(values_[nodes_[child].value].key, key);
      }
      chain_.push_back(child);
      parent = child;
    }
    if (chain_.size() > last) chain_.resize(last);
    const std::string_view leaf = (*path)[last];
    const std::uint32_t taken = find(parent, leaf);
    if (taken != kNoValue) {
      const Node& node = nodes_[taken];
      if (node.value != kNoValue) raise_clash(values_[node.value].key, key);
      raise_clash(first_value_below(taken), key);
    }
    const std::uint32_t member = create(parent, leaf, held.path);
    nodes_[member].value = static_cast<std::uint32_t>(values_.size());
    push_value(key, texts, held);
  }

  void begin(std::size_t file) {
    file_ = file;
    stack_.clear();
    stack_.push_back(Frame{0, 0});
    state_ = State::Start;
  }

  // The next bytes of the file begun; empty at its end.
  std::string chunk() {
    std::string out;
    if (state_ == State::Done) return out;
    if (state_ == State::Start) {
      out.push_back('{');
      state_ = State::Members;
    }
    while (state_ == State::Members && out.size() < kChunkBytes) {
      if (nested_) {
        step_nested(out);
      } else {
        step_flat(out);
      }
    }
    return out;
  }

 private:
  enum class State { Start, Members, Done };

  // Names: views into `names`; Owned: views into `owned`.
  enum class OwnPath { None, Names, Owned, Python };

  static PyObject* interned(const char* text) {
    PyObject* made = PyUnicode_InternFromString(text);
    if (made == nullptr) throw pyx::PythonErrorSet{};
    return made;
  }

  // The names of the unit's path, as `own_path` reads them; a reader's
  // deferred extensions give them straight from the unit id they hold.
  static OwnPath unit_path(const plain::PlainUnit& unit, PyObject* data, Ref& loads, Ref& names,
                           std::vector<std::string>& owned, std::vector<std::string_view>& path) {
    if (unit.held_extensions != nullptr) {
      if (const auto joined = convert::deferred_joined_path(unit.held_extensions)) {
        split_id(*joined, path);
        names = Ref::borrow(unit.held_extensions);
        return OwnPath::Names;
      }
    }
    return own_path(data, loads, names, owned, path);
  }

  // The names of the unit's "json_path" extension, a JSON array of names,
  // in `path` (`names` holds them); None where the extension names no path
  // and the id is split at "."; Python where reading the extension fails
  // or it holds what the Python road refuses, so that Python meets it.
  static OwnPath own_path(PyObject* data, Ref& loads, Ref& names, std::vector<std::string>& owned,
                          std::vector<std::string_view>& path) {
    static PyObject* const extensions_name = interned("extensions");
    static PyObject* const json_path_name = interned("json_path");
    static PyObject* const get_name = interned("get");
    Ref extensions(PyObject_GetAttr(data, extensions_name));
    if (!extensions) return leave_to_python();
    Ref raw;
    if (PyDict_CheckExact(extensions.get())) {
      raw = Ref::borrow(PyDict_GetItemWithError(extensions.get(), json_path_name));
      if (!raw && PyErr_Occurred()) return leave_to_python();
    } else {
      raw = Ref(PyObject_CallMethodOneArg(extensions.get(), get_name, json_path_name));
      if (!raw) return leave_to_python();
    }
    if (!raw || raw.get() == Py_None) return OwnPath::None;
    if (!PyUnicode_CheckExact(raw.get())) return OwnPath::Python;
    if (PyUnicode_GET_LENGTH(raw.get()) == 0) return OwnPath::None;
    // The reader's own arrays of names are decoded here: json.loads costs
    // most of a unit's export. Anything else is json.loads's to read.
    if (const auto text = plain::utf8_view(raw.get())) {
      if (auto decoded = varno::json_string_array(*text)) {
        owned = std::move(*decoded);
        for (const std::string& name : owned) path.push_back(name);
        return OwnPath::Owned;
      }
    }
    if (!loads) {
      Ref json(PyImport_ImportModule("json"));
      if (!json) throw pyx::PythonErrorSet{};
      loads = Ref(PyObject_GetAttrString(json.get(), "loads"));
      if (!loads) throw pyx::PythonErrorSet{};
    }
    names = Ref(PyObject_CallOneArg(loads.get(), raw.get()));
    if (!names) return leave_to_python();
    if (!PyList_Check(names.get())) return OwnPath::None;
    const Py_ssize_t count = PyList_GET_SIZE(names.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
      if (!PyUnicode_Check(PyList_GET_ITEM(names.get(), i))) {
        path.clear();
        return OwnPath::None;
      }
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
      const auto name = plain::utf8_view(PyList_GET_ITEM(names.get(), i));
      if (!name) return OwnPath::Python;
      path.push_back(*name);
    }
    return OwnPath::Names;
  }

  static OwnPath leave_to_python() {
    PyErr_Clear();
    return OwnPath::Python;
  }

  static void split_id(std::string_view id, std::vector<std::string_view>& path) {
    std::size_t from = 0;
    while (true) {
      const std::size_t dot = id.find('.', from);
      path.push_back(id.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
      if (dot == std::string_view::npos) return;
      from = dot + 1;
    }
  }

  static void check_path(const std::vector<std::string_view>& path) {
    if (path.empty()) throw pyx::ErrorValue::value_error("JSON i18n export paths must contain at least one component");
    if (path.size() > kMaxDepth) {
      throw pyx::ErrorValue::value_error("JSON path exceeds the " + std::to_string(kMaxDepth) +
                                         "-level safety limit");
    }
    for (const std::string_view name : path) {
      if (name.size() > kMaxComponentChars && char_count(name) > kMaxComponentChars) {
        throw pyx::ErrorValue::value_error("JSON path component exceeds the 64-million-character safety limit");
      }
    }
  }

  // The member `name` of `parent`, or kNoValue. Each object keeps its own
  // table of members, so that the members of one object, which mostly come
  // together, are looked up in memory that stays near.
  std::uint32_t find(std::uint32_t parent, std::string_view name) const noexcept {
    const Node& owner = nodes_[parent];
    if (owner.children.empty()) return kNoValue;
    const std::uint64_t hash = member_hash(name);
    if (owner.table.empty()) {
      for (const std::uint32_t child : owner.children) {
        if (nodes_[child].hash == hash && nodes_[child].name == name) return child;
      }
      return kNoValue;
    }
    const std::size_t mask = owner.table.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      const std::uint32_t child = owner.table[slot];
      if (child == 0) return kNoValue;
      if (nodes_[child].hash == hash && nodes_[child].name == name) return child;
    }
  }

  std::uint32_t create(std::uint32_t parent, std::string_view name, bool held) {
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    Node node;
    node.name = held ? name : arena_.store(name);
    node.hash = member_hash(name);
    nodes_.push_back(std::move(node));
    Node& owner = nodes_[parent];
    owner.children.push_back(index);
    if (owner.children.size() > kListedMembers) {
      if (owner.children.size() * 2 > owner.table.size()) {
        owner.table.assign(std::max<std::size_t>(owner.table.size() * 2, kListedMembers * 4), 0);
        for (const std::uint32_t child : owner.children) place(owner, child);
      } else {
        place(owner, index);
      }
    }
    return index;
  }

  void place(Node& owner, std::uint32_t index) noexcept {
    const std::size_t mask = owner.table.size() - 1;
    std::size_t slot = nodes_[index].hash & mask;
    while (owner.table[slot] != 0) slot = (slot + 1) & mask;
    owner.table[slot] = index;
  }

  void push_value(std::string_view key, const std::vector<std::string_view>& texts, const Held& held) {
    Value value;
    value.key = held.key ? key : arena_.store(key);
    value.first_text = texts_.size();
    for (std::size_t f = 0; f < texts.size(); ++f) texts_.push_back(held.texts[f] ? texts[f] : arena_.store(texts[f]));
    values_.push_back(value);
  }

  // The unit named for a clash with an object member: the first string
  // member level by level, each object's members in the order of their names.
  std::string_view first_value_below(std::uint32_t branch) const {
    std::deque<std::uint32_t> queue{branch};
    std::vector<std::uint32_t> sorted;
    while (!queue.empty()) {
      const Node& node = nodes_[queue.front()];
      queue.pop_front();
      sorted = node.children;
      std::sort(sorted.begin(), sorted.end(),
                [&](std::uint32_t a, std::uint32_t b) { return nodes_[a].name < nodes_[b].name; });
      for (const std::uint32_t child : sorted) {
        if (nodes_[child].value != kNoValue) return values_[nodes_[child].value].key;
        queue.push_back(child);
      }
    }
    return {};
  }

  [[noreturn]] void raise_clash(std::string_view first, std::string_view later) const {
    Ref a(pyx::check_created(
        PyUnicode_DecodeUTF8(first.data(), static_cast<Py_ssize_t>(first.size()), "surrogatepass"), "str"));
    Ref b(pyx::check_created(
        PyUnicode_DecodeUTF8(later.data(), static_cast<Py_ssize_t>(later.size()), "surrogatepass"), "str"));
    PyErr_Format(PyExc_ValueError, "JSON i18n export cannot write both unit %R and unit %R: their JSON paths clash",
                 a.get(), b.get());
    throw pyx::PythonErrorSet{};
  }

  std::string_view text_of(std::uint32_t value) const {
    return texts_[values_[value].first_text + file_];
  }

  void step_nested(std::string& out) {
    Frame& frame = stack_.back();
    const Node& node = nodes_[frame.node];
    const std::size_t depth = stack_.size();
    if (frame.next < node.children.size()) {
      const Node& child = nodes_[node.children[frame.next]];
      out.append(frame.next == 0 ? "\n" : ",\n");
      out.append(depth * 2, ' ');
      append_literal(out, child.name, false);
      ++frame.next;
      if (child.value != kNoValue) {
        out.append(": ");
        append_literal(out, text_of(child.value), false);
      } else if (child.children.empty()) {
        out.append(": {}");
      } else {
        out.append(": {");
        stack_.push_back(Frame{node.children[frame.next - 1], 0});
      }
      return;
    }
    if (depth == 1) {
      out.append(node.children.empty() ? "}\n" : "\n}\n");
      state_ = State::Done;
      return;
    }
    stack_.pop_back();
    out.push_back('\n');
    out.append((depth - 1) * 2, ' ');
    out.push_back('}');
  }

  void step_flat(std::string& out) {
    Frame& frame = stack_.back();
    if (frame.next < values_.size()) {
      const Value& value = values_[frame.next];
      out.append(frame.next == 0 ? "\n  " : ",\n  ");
      append_literal(out, value.key, true);
      out.append(": ");
      append_literal(out, texts_[value.first_text + file_], true);
      ++frame.next;
      return;
    }
    out.append(values_.empty() ? "}\n" : "\n}\n");
    state_ = State::Done;
  }

  std::vector<FileLocale> files_;
  plain::Undo undo_;
  bool nested_;
  Arena arena_;
  // The str objects (and lists of names) that views of the tree lie in.
  std::vector<Ref> held_;
  std::vector<Node> nodes_;
  std::vector<Value> values_;
  std::vector<std::string_view> texts_;
  // The object members the last unit's path passed through.
  std::vector<std::uint32_t> chain_;
  std::size_t file_ = 0;
  std::vector<Frame> stack_;
  State state_ = State::Done;
};

struct TreeImpl {
  pyx::AccessFlag access;
  std::unique_ptr<Tree> tree;
};

TreeImpl& impl_of(PyObject* self) { return pyx::owned<TreeImpl>(self); }

// A str as UTF-8, a lone surrogate kept as its three bytes; `keep` holds
// the object the view lies in.
std::string_view text_view(PyObject* value, std::vector<Ref>& keep) {
  if (!PyUnicode_Check(value)) type_error("str", value);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data != nullptr) {
    keep.push_back(Ref::borrow(value));
    return std::string_view(data, static_cast<std::size_t>(size));
  }
  PyErr_Clear();
  Ref bytes(pyx::check_created(PyUnicode_AsEncodedString(value, "utf-8", "surrogatepass"), "bytes"));
  const std::string_view view(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
  keep.push_back(std::move(bytes));
  return view;
}

constexpr pyx::Param kNewParams[] = {{"locales", true}, {"folded_locales", true}, {"legacy_locales", true},
                                     {"undo", true},    {"nested", true}};
constexpr pyx::Signature kNewSignature{"JsonI18nTree", kNewParams};
constexpr pyx::Param kTakeParams[] = {{"items", true}, {"start", true}};
constexpr pyx::Signature kTakeSignature{"JsonI18nTree.take", kTakeParams};
constexpr pyx::Param kAddParams[] = {{"key", true}, {"texts", true}, {"path", true}};
constexpr pyx::Signature kAddSignature{"JsonI18nTree.add", kAddParams};
constexpr pyx::Param kBeginParams[] = {{"file", true}};
constexpr pyx::Signature kBeginSignature{"JsonI18nTree.begin", kBeginParams};

PyObject* tree_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind_new<5>(kNewSignature, args, kwargs);
    std::vector<FileLocale> files = json_files::locales_arg(bound[0], bound[1], bound[2]);
    const long undo = arg_values::integer(bound[3]);
    if (undo < 0 || undo > 2) throw pyx::ErrorValue::value_error("undo must be 0, 1 or 2");
    const bool nested = placeholder_args::flag(bound[4], "nested");
    auto impl = std::make_unique<TreeImpl>();
    impl->tree = std::make_unique<Tree>(std::move(files), static_cast<plain::Undo>(undo), nested);
    return pyx::new_owning(type, std::move(impl));
  });
}

PyObject* take(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<2>(kTakeSignature, args, nargs, kwnames);
    PyObject* items = bound[0];
    if (!PyList_Check(items)) type_error("list", items);
    const long start = arg_values::integer(bound[1]);
    if (start < 0 || start > PyList_GET_SIZE(items)) throw pyx::ErrorValue::value_error("start lies outside the items");
    TreeImpl& impl = impl_of(self);
    pyx::AccessFlag::Exclusive use(impl.access);
    return pyx::check_created(PyLong_FromSsize_t(impl.tree->take(items, start)), "int");
  });
}

PyObject* add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<3>(kAddSignature, args, nargs, kwnames);
    TreeImpl& impl = impl_of(self);
    pyx::AccessFlag::Exclusive use(impl.access);
    std::vector<Ref> keep;
    const std::string_view key = text_view(bound[0], keep);
    PyObject* given = bound[1];
    if (!PyTuple_Check(given)) type_error("tuple", given);
    if (static_cast<std::size_t>(PyTuple_GET_SIZE(given)) != impl.tree->files()) {
      throw pyx::ErrorValue::value_error("one text per file expected");
    }
    std::vector<std::string_view> texts;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(given); ++i) texts.push_back(text_view(PyTuple_GET_ITEM(given, i), keep));
    std::vector<std::string_view> path;
    PyObject* names = bound[2];
    if (names != Py_None) {
      if (!PyTuple_Check(names)) type_error("tuple", names);
      if (PyTuple_GET_SIZE(names) == 0) throw pyx::ErrorValue::value_error("a path needs at least one name");
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); ++i) path.push_back(text_view(PyTuple_GET_ITEM(names, i), keep));
    }
    Tree::Held held;
    held.key = true;
    held.path = true;
    held.texts.assign(texts.size(), 1);
    for (Ref& object : keep) impl.tree->hold(std::move(object));
    impl.tree->add(key, texts, names == Py_None ? nullptr : &path, held);
    Py_RETURN_NONE;
  });
}

PyObject* begin(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return pyx::guarded([&]() -> PyObject* {
    const auto bound = pyx::bind<1>(kBeginSignature, args, nargs, kwnames);
    const long file = arg_values::integer(bound[0]);
    TreeImpl& impl = impl_of(self);
    pyx::AccessFlag::Exclusive use(impl.access);
    if (file < 0 || static_cast<std::size_t>(file) >= impl.tree->files()) {
      throw pyx::ErrorValue::value_error("no such file");
    }
    impl.tree->begin(static_cast<std::size_t>(file));
    Py_RETURN_NONE;
  });
}

PyObject* chunk(PyObject* self, PyObject*) {
  return pyx::guarded([&]() -> PyObject* {
    TreeImpl& impl = impl_of(self);
    pyx::AccessFlag::Exclusive use(impl.access);
    const std::string out = impl.tree->chunk();
    return pyx::check_created(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())), "bytes");
  });
}

PyMethodDef kMethods[] = {
    {"take", pyx::fastcall(take), METH_FASTCALL | METH_KEYWORDS, "take($self, items, start)\n--\n\n"},
    {"add", pyx::fastcall(add), METH_FASTCALL | METH_KEYWORDS, "add($self, key, texts, path)\n--\n\n"},
    {"begin", pyx::fastcall(begin), METH_FASTCALL | METH_KEYWORDS, "begin($self, file)\n--\n\n"},
    {"chunk", chunk, METH_NOARGS, "chunk($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(tree_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(pyx::owning_dealloc<TreeImpl>)},
    {Py_tp_methods, kMethods},
    {Py_tp_doc, const_cast<char*>("JsonI18nTree(locales, folded_locales, legacy_locales, undo, nested)\n--\n\n")},
    {0, nullptr},
};

PyType_Spec kSpec = {"varno._interchange_native.JsonI18nTree", sizeof(pyx::OwningObject<TreeImpl>), 0,
                     Py_TPFLAGS_DEFAULT, kSlots};

}  // namespace

PyObject* json_i18n_tree_type(PyObject* module) { return PyType_FromModuleAndSpec(module, &kSpec, nullptr); }

}  // namespace ixn
