#include "varno_office/paragraph_marks.hpp"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "varno_office/packaging.hpp"

namespace varno_office::paragraph_marks {

using packaging::Is;
using packaging::LocalName;
using packaging::NamespaceOf;
namespace ns = packaging::ns;

namespace {

// Elements that only hint (a spelling mark, where a page last broke when the
// document was laid out) and are left where they stand.
constexpr std::string_view kHints[] = {"proofErr", "lastRenderedPageBreak"};
// What a run holds that is its text, or a complex field's characters.
constexpr std::string_view kRunText[] = {"t",       "tab",       "br",           "cr",
                                         "fldChar", "instrText", "noBreakHyphen", "softHyphen"};
// Elements that hold runs of the paragraph's text and are looked into for
// marks; a simple field is not (its result is its own).
constexpr std::string_view kContainers[] = {"hyperlink",  "ins", "moveTo", "smartTag", "customXml",
                                            "sdt",        "sdtContent", "dir", "bdo"};
// A drawing paragraph's own children that are its text or its formatting.
constexpr std::string_view kPptxText[] = {"pPr", "r", "br", "endParaRPr"};

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The family of a range end (a comment, bookmark, permission or move range)
// and whether it opens the range; false for any other name.
bool RangeFamily(std::string_view local, std::string_view& family, bool& opening) {
  static constexpr std::pair<std::string_view, bool> kSuffixes[] = {
      {"RangeStart", true}, {"RangeEnd", false}, {"Start", true}, {"End", false}};
  for (const auto& [suffix, opens] : kSuffixes) {
    if (!EndsWith(local, suffix)) continue;
    const std::string_view head = local.substr(0, local.size() - suffix.size());
    if (suffix.starts_with("Range") || head == "bookmark" || head == "perm") {
      family = head;
      opening = opens;
      return true;
    }
  }
  return false;
}

template <std::size_t N>
bool OneOf(std::string_view local, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), local) != std::end(names);
}

bool IsWordElement(pugi::xml_node node) {
  return node.type() == pugi::node_element && NamespaceOf(node) == ns::kWord;
}

std::string_view AttributeByLocal(pugi::xml_node element, std::string_view local) {
  for (const pugi::xml_attribute attribute : element.attributes()) {
    const std::string_view name = attribute.name();
    const auto colon = name.find(':');
    const std::string_view own = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (own == local && colon != std::string_view::npos && name.substr(0, colon) != "xmlns") return attribute.value();
  }
  return {};
}


// What a run holds besides its text and properties (a drawing, a symbol, a
// hyphen, a note reference, an element of another vocabulary): the run
// itself when it holds no text, else each such child.
std::vector<pugi::xml_node> RunMarks(pugi::xml_node run) {
  std::vector<pugi::xml_node> found;
  bool text = false;
  for (const pugi::xml_node child : run.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view local = IsWordElement(child) ? LocalName(child) : std::string_view();
    if (OneOf(local, kRunText)) {
      text = true;
    } else if (local != "rPr" && !OneOf(local, kHints)) {
      found.push_back(child);
    }
  }
  if (!found.empty() && !text) return {run};
  return found;
}

std::size_t Scalars(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void Descendants(pugi::xml_node root, std::vector<pugi::xml_node>& out) {
  for (const pugi::xml_node child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    out.push_back(child);
    Descendants(child, out);
  }
}

// The index of the sibling holding the end character of the complex field
// begun in children[first]; npos where it is none, a HYPERLINK field, or
// ends outside these siblings.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::size_t FieldEnd(const std::vector<pugi::xml_node>& children, std::size_t first) {
  bool begun = false;
  for (const pugi::xml_node child : children[first].children()) {
    if (child.type() == pugi::node_element && Is(child, ns::kWord, "fldChar")) {
      begun = AttributeByLocal(child, "fldCharType") == "begin";
      break;
    }
  }
  if (!begun) return kNone;
  int depth = 0;
  bool in_result = false;
  std::string instruction;
  std::vector<pugi::xml_node> nodes;
  for (std::size_t index = first; index < children.size(); ++index) {
    nodes.clear();
    Descendants(children[index], nodes);
    for (const pugi::xml_node node : nodes) {
      if (!IsWordElement(node)) continue;
      const std::string_view local = LocalName(node);
      if (local == "instrText") {
        if (depth == 1 && !in_result) instruction += packaging::TextContent(node);
        continue;
      }
      if (local != "fldChar") continue;
      const std::string_view kind = AttributeByLocal(node, "fldCharType");
      if (kind == "begin") {
        ++depth;
      } else if (kind == "separate" && depth == 1) {
        in_result = true;
      } else if (kind == "end") {
        --depth;
        if (depth == 0) return IsHyperlinkInstruction(instruction) ? kNone : index;
      }
    }
  }
  return kNone;
}

// Every child that is not text, formatting or a container of text is a
// mark, whatever its name: nothing the reader does not translate may move or
// vanish when the text is written.
void FindDocx(pugi::xml_node parent, pugi::xml_node holder, std::vector<Mark>& marks,
              std::unordered_map<std::string, std::size_t>& open) {
  std::vector<pugi::xml_node> children;
  for (const pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element) children.push_back(child);
  }
  for (std::size_t index = 0; index < children.size(); ++index) {
    const pugi::xml_node child = children[index];
    const std::string_view local = IsWordElement(child) ? LocalName(child) : std::string_view();
    std::string_view family;
    bool opening = false;
    if (!local.empty() && RangeFamily(local, family, opening)) {
      const std::string key = std::string(family) + ":" + std::string(AttributeByLocal(child, "id"));
      if (opening) {
        marks.push_back(Mark{{child}, {}});
        open[key] = marks.size() - 1;
      } else if (const auto begun = open.find(key); begun != open.end()) {
        marks[begun->second].ends.push_back(child);
        marks[begun->second].end_holder = holder;
        open.erase(begun);
      } else {
        marks.push_back(Mark{{child}, {}});
      }
    } else if (local == "r") {
      const std::size_t end = FieldEnd(children, index);
      if (end != kNone) {
        marks.push_back(Mark{std::vector<pugi::xml_node>(children.begin() + static_cast<std::ptrdiff_t>(index),
                                                         children.begin() + static_cast<std::ptrdiff_t>(end) + 1),
                             {}});
        index = end;
        continue;
      }
      for (const pugi::xml_node found : RunMarks(child)) marks.push_back(Mark{{found}, {}});
    } else if (local == "fldSimple") {
      if (!IsHyperlinkInstruction(AttributeByLocal(child, "instr"))) marks.push_back(Mark{{child}, {}});
    } else if (OneOf(local, kContainers)) {
      const std::size_t before = marks.size();
      FindDocx(child, child, marks, open);
      for (std::size_t k = before; k < marks.size(); ++k) {
        if (!marks[k].start_holder) marks[k].start_holder = child;
      }
    } else if (!(EndsWith(local, "Pr") || OneOf(local, kHints) || local == "p")) {
      // A tracked deletion or move away, math, an element of another
      // vocabulary: it stands at its place as one piece.
      marks.push_back(Mark{{child}, {}});
    }
  }
}

void WalkPlaces(pugi::xml_node node, const Marked& marked, bool docx, std::size_t& offset, Places& places) {
  for (const pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (IsMarked(marked, child)) {
      places[child.internal_object()] = offset;
      // A mark inside another (an object in a link emptied for want of its
      // text) stands where that one does.
      packaging::ForEachDescendant(child, [&](pugi::xml_node inner) {
        if (IsMarked(marked, inner)) places[inner.internal_object()] = offset;
      });
      continue;
    }
    const std::string_view local = LocalName(child);
    const bool own = NamespaceOf(child) == (docx ? ns::kWord : ns::kDrawing);
    if (own && docx &&
        (local == "t" || local == "tab" || local == "br" || local == "cr" || local == "p" ||
         local == "noBreakHyphen" || local == "softHyphen")) {
      offset += TextLength(child, marked, docx);
    } else if (own && !docx && (local == "t" || local == "br" || local == "fld")) {
      offset += TextLength(child, marked, docx);
    } else {
      WalkPlaces(child, marked, docx, offset, places);
    }
  }
}

bool IsRun(pugi::xml_node node, bool docx) { return Is(node, docx ? ns::kWord : ns::kDrawing, "r"); }
bool IsText(pugi::xml_node node, bool docx) { return Is(node, docx ? ns::kWord : ns::kDrawing, "t"); }
bool IsDescendable(pugi::xml_node node) { return IsWordElement(node) && OneOf(LocalName(node), kContainers); }

void SetPreserve(pugi::xml_node text) {
  pugi::xml_attribute space = text.attribute("xml:space");
  if (!space) space = text.append_attribute("xml:space");
  space.set_value("preserve");
}

// Splits a run `offset` characters into its text; the new run after it
// holds the rest, with the same properties.
pugi::xml_node SplitRun(pugi::xml_node run, std::size_t offset, const Marked& marked, bool docx) {
  pugi::xml_node second = run.parent().insert_child_after(run.name(), run);
  for (const pugi::xml_attribute attribute : run.attributes()) {
    second.append_attribute(attribute.name()) = attribute.value();
  }
  std::vector<pugi::xml_node> moved;
  std::size_t seen = 0;
  for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if (LocalName(child) == "rPr") {
      second.append_copy(child);
      continue;
    }
    const std::string value = IsText(child, docx) ? packaging::TextContent(child) : std::string();
    const std::size_t size = IsText(child, docx) ? Scalars(value) : TextLength(child, marked, docx);
    if (seen >= offset) {
      moved.push_back(child);
    } else if (IsText(child, docx) && seen + size > offset) {
      std::size_t cut = 0;
      for (std::size_t points = 0; cut < value.size() && points < offset - seen; ++points) {
        ++cut;
        while (cut < value.size() && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) ++cut;
      }
      pugi::xml_node rest = run.insert_child_after(child.name(), child);
      for (const pugi::xml_attribute attribute : child.attributes()) {
        rest.append_attribute(attribute.name()) = attribute.value();
      }
      const std::string head = value.substr(0, cut);
      const std::string tail = value.substr(cut);
      while (child.first_child()) child.remove_child(child.first_child());
      child.append_child(pugi::node_pcdata).set_value(head.c_str());
      rest.append_child(pugi::node_pcdata).set_value(tail.c_str());
      SetPreserve(child);
      SetPreserve(rest);
      moved.push_back(rest);
      child = rest;  // the loop goes on after the piece just made
    }
    seen += size;
  }
  for (const pugi::xml_node node : moved) second.append_move(node);
  return second;
}

// A spell-check or grammar range's start belongs to the words it marks: an
// element placed before those words goes before the start hints that stand
// right before them, as it stood when read.
pugi::xml_node OpeningHints(pugi::xml_node child) {
  pugi::xml_node first = child;
  for (pugi::xml_node at = child.previous_sibling(); at; at = at.previous_sibling()) {
    if (at.type() != pugi::node_element) continue;
    if (!IsWordElement(at) || LocalName(at) != "proofErr" || !EndsWith(AttributeByLocal(at, "type"), "Start")) break;
    first = at;
  }
  return first;
}

// Where an element standing `place` characters into `parent`'s text goes:
// (container, the element it goes before, or none for the end).
std::pair<pugi::xml_node, pugi::xml_node> Anchor(pugi::xml_node parent, std::size_t place, const Marked& marked,
                                                 bool docx) {
  std::size_t offset = 0;
  for (const pugi::xml_node child : parent.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::size_t size = TextLength(child, marked, docx);
    if (offset < place && place < offset + size) {
      if (IsRun(child, docx)) return {parent, SplitRun(child, place - offset, marked, docx)};
      if (docx && IsDescendable(child)) return Anchor(child, place - offset, marked, docx);
      return {parent, child.next_sibling()};
    }
    if (size > 0 && offset == place) return {parent, OpeningHints(child)};
    offset += size;
  }
  // Without any text (an emptied translation) the start is the end: what
  // stands there goes before the runs left, in the order read.
  if (offset == 0) {
    for (const pugi::xml_node child : parent.children()) {
      if (child.type() == pugi::node_element && !EndsWith(LocalName(child), "Pr")) return {parent, child};
    }
  }
  return {parent, {}};
}

// The paragraph's element that is `holder`, searched among what the
// paragraph holds now: the container may have gone with the text it held.
pugi::xml_node LiveContainer(pugi::xml_node paragraph, pugi::xml_node holder) {
  if (!holder) return {};
  pugi::xml_node found;
  packaging::ForEachDescendant(paragraph, [&](pugi::xml_node node) {
    if (!found && node.internal_object() == holder.internal_object()) found = node;
  });
  return found && IsDescendable(found) ? found : pugi::xml_node();
}

// The text offset at which `node` starts in `paragraph`.
std::size_t StartOffset(pugi::xml_node paragraph, pugi::xml_node node, const Marked& marked, bool docx) {
  std::size_t offset = 0;
  for (pugi::xml_node at = node; at && at != paragraph; at = at.parent()) {
    for (pugi::xml_node before = at.previous_sibling(); before; before = before.previous_sibling()) {
      if (before.type() == pugi::node_element) offset += TextLength(before, marked, docx);
    }
  }
  return offset;
}

// As Anchor, inside the container a mark stood in when the place falls
// within that container's text or at either of its edges.
std::pair<pugi::xml_node, pugi::xml_node> HeldAnchor(pugi::xml_node paragraph, pugi::xml_node holder,
                                                     std::size_t place, const Marked& marked, bool docx) {
  if (const pugi::xml_node container = LiveContainer(paragraph, holder)) {
    const std::size_t start = StartOffset(paragraph, container, marked, docx);
    const std::size_t end = start + TextLength(container, marked, docx);
    if (start <= place && place <= end) return Anchor(container, place - start, marked, docx);
  }
  return Anchor(paragraph, place, marked, docx);
}

}  // namespace

bool IsHyperlinkInstruction(std::string_view instruction) {
  const auto start = instruction.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return false;
  auto end = instruction.find_first_of(" \t\r\n\f\v", start);
  if (end == std::string_view::npos) end = instruction.size();
  const std::string_view word = instruction.substr(start, end - start);
  constexpr std::string_view kWord = "HYPERLINK";
  if (word.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != kWord[i]) return false;
  }
  return true;
}

void NumberInOrder(pugi::xml_node paragraph, std::vector<Mark>& marks) {
  if (marks.empty()) return;
  std::vector<pugi::xml_node> elements;
  Descendants(paragraph, elements);
  std::unordered_map<const void*, std::size_t> order;
  order.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) order.emplace(elements[i].internal_object(), i + 1);
  const auto at = [&](pugi::xml_node node) {
    const auto found = order.find(node.internal_object());
    return found == order.end() ? std::size_t{0} : found->second;
  };
  for (Mark& mark : marks) {
    mark.start_order = at(mark.starts.front());
    mark.end_order = mark.ends.empty() ? mark.start_order : at(mark.ends.front());
  }
}

std::vector<Mark> DocxMarks(pugi::xml_node paragraph) {
  std::vector<Mark> marks;
  std::unordered_map<std::string, std::size_t> open;
  FindDocx(paragraph, pugi::xml_node(), marks, open);
  NumberInOrder(paragraph, marks);
  return marks;
}

std::vector<Mark> PptxMarks(pugi::xml_node paragraph) {
  std::vector<Mark> marks;
  for (const pugi::xml_node child : paragraph.children()) {
    if (child.type() != pugi::node_element) continue;
    if (NamespaceOf(child) != ns::kDrawing || !OneOf(LocalName(child), kPptxText)) marks.push_back(Mark{{child}, {}});
  }
  NumberInOrder(paragraph, marks);
  return marks;
}

Marked MarkedElements(const std::vector<Mark>& marks) {
  Marked marked;
  for (const Mark& mark : marks) {
    for (const pugi::xml_node node : mark.starts) marked.insert(node.internal_object());
    for (const pugi::xml_node node : mark.ends) marked.insert(node.internal_object());
  }
  return marked;
}

std::size_t TextLength(pugi::xml_node element, const Marked& marked, bool docx) {
  if (element.type() != pugi::node_element || IsMarked(marked, element)) return 0;
  const std::string_view local = LocalName(element);
  if (NamespaceOf(element) == (docx ? ns::kWord : ns::kDrawing)) {
    if (local == "t") return Scalars(packaging::TextContent(element));
    if (docx) {
      if (local == "p") return 0;
      if (local == "tab") return Is(element.parent(), ns::kWord, "tabs") ? 0 : 1;
      if (local == "br" || local == "cr") return 1;
      if (local == "noBreakHyphen" || local == "softHyphen") return Is(element.parent(), ns::kWord, "r") ? 1 : 0;
    } else {
      if (local == "fld") return 0;
      if (local == "br") return 1;
    }
  }
  std::size_t length = 0;
  for (const pugi::xml_node child : element.children()) length += TextLength(child, marked, docx);
  return length;
}

Places MarkPlaces(pugi::xml_node paragraph, const Marked& marked, bool docx) {
  Places places;
  std::size_t offset = 0;
  WalkPlaces(paragraph, marked, docx, offset, places);
  return places;
}

std::vector<CodeSpan> MarkCodes(const std::vector<Mark>& marks, const Places& places, std::uint32_t count) {
  std::vector<CodeSpan> codes;
  const auto place_of = [&](pugi::xml_node node, std::size_t otherwise) {
    const auto found = places.find(node.internal_object());
    return found == places.end() ? otherwise : found->second;
  };
  for (std::size_t k = 0; k < marks.size(); ++k) {
    const std::size_t start = place_of(marks[k].starts.front(), 0);
    const std::size_t end = marks[k].ends.empty() ? start : place_of(marks[k].ends.front(), start);
    codes.push_back(CodeSpan{count + static_cast<std::uint32_t>(k + 1), start, std::max(start, end)});
  }
  return codes;
}

std::vector<CodeSpan> FormattingCodes(const std::vector<CodeSpan>& codes, std::uint32_t count) {
  std::vector<CodeSpan> formatting;
  for (const CodeSpan& code : codes) {
    if (code.id <= count && code.start < code.end) formatting.push_back(code);
  }
  return formatting;
}

MarkPlacesByNumber PlacesByNumber(const std::vector<CodeSpan>& codes, std::uint32_t count) {
  MarkPlacesByNumber places;
  for (const CodeSpan& code : codes) {
    if (code.id > count) places[code.id - count] = {code.start, code.end};
  }
  return places;
}

bool SameCodes(std::vector<CodeSpan> codes, std::vector<CodeSpan> source) {
  const auto order = [](const CodeSpan& a, const CodeSpan& b) {
    return std::tie(a.id, a.start, a.end) < std::tie(b.id, b.start, b.end);
  };
  std::sort(codes.begin(), codes.end(), order);
  std::sort(source.begin(), source.end(), order);
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  source.erase(std::unique(source.begin(), source.end()), source.end());
  return codes == source;
}

namespace {

// The node, or, for one that stands inside a run beside its text (a symbol,
// a hyphen, a drawing), a run of its own around it, with the run's
// properties, made in `holder`, so that it can stand wherever the text puts it.
pugi::xml_node OwnRun(pugi::xml_node node, pugi::xml_node holder) {
  const pugi::xml_node run = node.parent();
  if (!Is(run, ns::kWord, "r") && !Is(run, ns::kDrawing, "r")) {
    holder.append_move(node);
    return node;
  }
  pugi::xml_node wrapper = holder.append_child(run.name());
  for (const pugi::xml_attribute attribute : run.attributes()) {
    wrapper.append_attribute(attribute.name()) = attribute.value();
  }
  for (const pugi::xml_node child : run.children()) {
    if (child.type() == pugi::node_element && LocalName(child) == "rPr") {
      wrapper.append_copy(child);
      break;
    }
  }
  wrapper.append_move(node);
  return wrapper;
}

}  // namespace

Detached::Detached(pugi::xml_node paragraph, std::vector<Mark>& marks) {
  // Inside the part's root, where an id counted for fresh ones still counts.
  pugi::xml_node part = paragraph.root();
  for (const pugi::xml_node child : paragraph.root().children()) {
    if (child.type() == pugi::node_element) {
      part = child;
      break;
    }
  }
  holder_ = part.append_child("varno-held-marks");
  for (Mark& mark : marks) {
    for (pugi::xml_node& node : mark.starts) node = OwnRun(node, holder_);
    for (pugi::xml_node& node : mark.ends) node = OwnRun(node, holder_);
  }
}

Detached::~Detached() {
  if (holder_) holder_.parent().remove_child(holder_);
}

MarkPlacesByNumber SettlePlaces(const std::vector<CodeSpan>& source_codes, std::uint32_t count,
                                const MarkPlacesByNumber& placed, std::size_t source_length, std::size_t length,
                                bool& moved) {
  MarkPlacesByNumber settled;
  moved = false;
  for (const CodeSpan& code : source_codes) {
    const std::uint32_t number = code.id - count;
    if (const auto found = placed.find(number); found != placed.end()) {
      settled[number] = found->second;
      continue;
    }
    const std::size_t first = code.start == 0 ? 0 : length;
    settled[number] = {first, code.start == code.end ? first : length};
    if ((code.start > 0 && code.start < source_length) || (code.end > 0 && code.end < source_length)) moved = true;
  }
  return settled;
}

void PlaceMarks(pugi::xml_node paragraph, const std::vector<Mark>& marks, const MarkPlacesByNumber& places,
                std::size_t length, const Marked& marked, bool docx, pugi::xml_node tail) {
  struct Item {
    std::size_t place;
    std::size_t order;
    const std::vector<pugi::xml_node>* nodes;
    pugi::xml_node holder;
  };
  std::vector<Item> items;
  for (std::size_t k = 0; k < marks.size(); ++k) {
    const auto number = static_cast<std::uint32_t>(k + 1);
    std::size_t start = length;
    std::size_t end = length;
    if (const auto found = places.find(number); found != places.end()) {
      start = std::min(found->second.first, length);
      end = std::min(std::max(found->second.second, start), length);
    }
    const Mark& mark = marks[k];
    items.push_back(Item{start, mark.start_order, &mark.starts, mark.start_holder});
    if (!mark.ends.empty()) items.push_back(Item{end, mark.end_order, &mark.ends, mark.end_holder});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return std::tie(a.place, a.order) < std::tie(b.place, b.order);
  });
  for (const Item& item : items) {
    auto [container, before] = HeldAnchor(paragraph, item.holder, item.place, marked, docx);
    if (!before && container == paragraph && tail && tail.parent() == paragraph) before = tail;
    for (const pugi::xml_node node : *item.nodes) {
      if (before) {
        container.insert_move_before(node, before);
      } else {
        container.append_move(node);
      }
    }
  }
}

OfficeWarning ObjectsAfterText(const std::string& unit_id, const std::string& part) {
  return OfficeWarning{"office.objects_after_text",
                       "Translation of " + unit_id +
                           " has no codes for the objects and anchors inside its text; they stand after it in "
                           "source order",
                       unit_id, part};
}

}  // namespace varno_office::paragraph_marks
