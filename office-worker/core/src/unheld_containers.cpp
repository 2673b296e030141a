/*
 * Finds the containers in a paragraph, such as hyperlinks, insertions and hyperlink fields, whose
 * text no longer turns up in the paragraph's new text, and strips the text out of such containers.
 * Unheld only reads the tree: Groups gathers the containers in document order, TextOf builds the
 * text of each, and an in-order search decides which are returned. Empty changes the tree, working
 * on the node handles of one such group. Both leave marked elements and nested paragraphs alone.
 */
#include "varno_office/unheld_containers.hpp"

#include <algorithm>
#include <string_view>

#include "varno_office/hyphens.hpp"
#include "varno_office/packaging.hpp"
#include "varno_office/paragraph_marks.hpp"

namespace varno_office::unheld_containers {

using packaging::Is;
using packaging::LocalName;
using packaging::NamespaceOf;
namespace ns = packaging::ns;

namespace {

// Each of these is taken whole, whatever it contains. Fields are absent because they count only
// when their instruction is a hyperlink.
constexpr std::string_view kHolders[] = {"hyperlink", "ins", "moveTo", "smartTag", "customXml", "sdt"};

bool IsWord(pugi::xml_node node) { return node.type() == pugi::node_element && NamespaceOf(node) == ns::kWord; }

std::string_view FieldCharType(pugi::xml_node node) {
  for (const pugi::xml_attribute attribute : node.attributes()) {
    const std::string_view name = attribute.name();
    // Any prefix is accepted, but not an empty one: the suffix with its colon is 12 characters, so
    // the name must be longer.
    if (name == "fldCharType" || (name.size() > 12 && name.substr(name.size() - 12) == ":fldCharType")) {
      return attribute.value();
    }
  }
  return {};
}

std::string_view Instruction(pugi::xml_node node) {
  for (const pugi::xml_attribute attribute : node.attributes()) {
    const std::string_view name = attribute.name();
    if (name == "instr" || (name.size() > 6 && name.substr(name.size() - 6) == ":instr")) return attribute.value();
  }
  return {};
}

bool BeginsField(pugi::xml_node run) {
  for (const pugi::xml_node child : run.children()) {
    // The first field character decides, so a run that closes one field before opening another
    // does not count.
    if (IsWord(child) && LocalName(child) == "fldChar") return FieldCharType(child) == "begin";
  }
  return false;
}

// Carries the field state across sibling runs through its reference parameters. Elements outside
// the Word namespace are skipped with all they hold, so field characters beneath them cannot upset
// the depth.
void Walk(pugi::xml_node node, int& depth, bool& in_result, std::string& instruction, bool& ended) {
  for (const pugi::xml_node child : node.children()) {
    if (ended || !IsWord(child)) continue;
    const std::string_view local = LocalName(child);
    if (local == "instrText") {
      // Only the outer field's instruction is kept, joined from its pieces: " HYPER" and "LINK x"
      // in two runs give " HYPERLINK x". A field nested in the instruction has depth 2 and adds
      // nothing.
      if (depth == 1 && !in_result) instruction += packaging::TextContent(child);
      continue;
    }
    if (local == "fldChar") {
      const std::string_view kind = FieldCharType(child);
      if (kind == "begin") {
        ++depth;
      } else if (kind == "separate" && depth == 1) {
        in_result = true;
      } else if (kind == "end") {
        --depth;
        if (depth == 0) ended = true;
      }
      continue;
    }
    Walk(child, depth, in_result, instruction, ended);
  }
}

// The instruction of the complex field begun in children[first] and the index
// of the sibling holding its end character (npos when it ends elsewhere).
std::size_t FieldEnd(const std::vector<pugi::xml_node>& children, std::size_t first, std::string& instruction) {
  int depth = 0;
  bool in_result = false;
  bool ended = false;
  // Starts at the run with the begin character, so that character raises the depth to 1 before an
  // end can be met.
  for (std::size_t index = first; index < children.size(); ++index) {
    Walk(children[index], depth, in_result, instruction, ended);
    if (ended) return index;
  }
  return std::string::npos;
}

// Appends to found in document order, which the search in Unheld relies on. A container is not
// searched for inner ones, while direction wrappers are looked through.
void Groups(pugi::xml_node parent, const paragraph_marks::Marked& marked,
            std::vector<std::vector<pugi::xml_node>>& found) {
  std::vector<pugi::xml_node> children;
  for (const pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && !paragraph_marks::IsMarked(marked, child)) children.push_back(child);
  }
  for (std::size_t index = 0; index < children.size(); ++index) {
    const pugi::xml_node child = children[index];
    if (!IsWord(child)) continue;
    const std::string_view local = LocalName(child);
    if (std::find(std::begin(kHolders), std::end(kHolders), local) != std::end(kHolders)) {
      found.push_back({child});
    } else if (local == "fldSimple") {
      if (paragraph_marks::IsHyperlinkInstruction(Instruction(child))) found.push_back({child});
    } else if (local == "r" && BeginsField(child)) {
      std::string instruction;
      // If the field has no end here or is not a hyperlink, the index stays put and the siblings
      // inside it are still examined on their own.
      const std::size_t end = FieldEnd(children, index, instruction);
      if (end != std::string::npos && paragraph_marks::IsHyperlinkInstruction(instruction)) {
        // The range is half open, hence the added one: a field from index 2 to 6 gives five
        // elements, and the loop resumes at 7.
        found.emplace_back(children.begin() + static_cast<std::ptrdiff_t>(index),
                           children.begin() + static_cast<std::ptrdiff_t>(end) + 1);
        index = end;
      }
    } else if (local == "dir" || local == "bdo") {
      Groups(child, marked, found);
    }
  }
}

// The text an element adds to its paragraph, past the marked ones.
void TextOf(pugi::xml_node element, const paragraph_marks::Marked& marked, std::string& out) {
  if (element.type() != pugi::node_element || paragraph_marks::IsMarked(marked, element)) return;
  if (IsWord(element)) {
    const std::string_view local = LocalName(element);
    if (local == "p") return;
    if (local == "t") {
      out += packaging::TextContent(element);
      return;
    }
    if (local == "tab") {
      // Inside a tabs element this is a tab stop definition, not a character.
      if (!Is(element.parent(), ns::kWord, "tabs")) out += '\t';
      return;
    }
    if (local == "br" || local == "cr") {
      out += '\n';
      return;
    }
    if (local == "noBreakHyphen" || local == "softHyphen") {
      if (Is(element.parent(), ns::kWord, "r")) out += hyphens::HyphenText(element);
      return;
    }
  }
  for (const pugi::xml_node child : element.children()) TextOf(child, marked, out);
}

void Collect(pugi::xml_node node, std::vector<pugi::xml_node>& texts) {
  for (const pugi::xml_node child : node.children()) {
    if (!IsWord(child)) {
      if (child.type() == pugi::node_element) Collect(child, texts);
      continue;
    }
    const std::string_view local = LocalName(child);
    if (local == "t" || local == "tab" || local == "br" || local == "cr" || local == "noBreakHyphen" ||
        local == "softHyphen") {
      texts.push_back(child);
    } else if (local != "p") {
      Collect(child, texts);
    }
  }
}

bool OnlyProperties(pugi::xml_node run) {
  for (const pugi::xml_node child : run.children()) {
    if (child.type() == pugi::node_element && !(IsWord(child) && LocalName(child) == "rPr")) return false;
  }
  return true;
}

}  // namespace

// Returns the groups whose text is not found in the new text, in document order. Groups without
// text are never returned.
std::vector<std::vector<pugi::xml_node>> Unheld(pugi::xml_node paragraph, const std::string& source,
                                                const std::string& text, const paragraph_marks::Marked& marked) {
  std::vector<std::vector<pugi::xml_node>> groups;
  Groups(paragraph, marked, groups);
  std::vector<std::vector<pugi::xml_node>> unheld;
  std::size_t cursor = 0;
  for (std::vector<pugi::xml_node>& group : groups) {
    std::string held;
    for (const pugi::xml_node element : group) TextOf(element, marked, held);
    // A container around all of the text takes the translation, unless the
    // translation is empty: then it stays, emptied, with a warning.
    if (held.empty() || (held == source && !text.empty())) continue;
    // Searching from the cursor makes repeated texts need separate occurrences: with two groups
    // "here" and the text "click here", the first matches at 6 and moves the cursor to 10, so the
    // second is unheld. A miss leaves the cursor where it was.
    const auto at = text.find(held, cursor);
    if (at != std::string::npos) {
      cursor = at + held.size();
    } else {
      unheld.push_back(std::move(group));
    }
  }
  return unheld;
}

namespace {

// The container itself is not tested, as the walk up stops on reaching it.
bool InsideMark(pugi::xml_node node, pugi::xml_node container, const paragraph_marks::Marked& marked) {
  for (pugi::xml_node at = node; at && at != container; at = at.parent()) {
    if (paragraph_marks::IsMarked(marked, at)) return true;
  }
  return false;
}

}  // namespace

void Empty(const std::vector<pugi::xml_node>& group, const paragraph_marks::Marked& marked) {
  for (const pugi::xml_node element : group) {
    // Text inside a run of a paragraph nested here (a text box) is not the
    // container's; Collect does not go into nested paragraphs.
    std::vector<pugi::xml_node> texts;
    if (Is(element, ns::kWord, "t")) {
      texts.push_back(element);
    } else {
      Collect(element, texts);
    }
    // The nodes were gathered beforehand, so removing them does not disturb a walk over the tree.
    for (const pugi::xml_node node : texts) {
      if (InsideMark(node, element, marked)) continue;
      pugi::xml_node run = node.parent();
      run.remove_child(node);
      // A nested run goes only once its last content is gone, so handles to its later texts stay
      // valid until their turn. The group's own element is kept even when it is an emptied run,
      // and a run with a field character stays too.
      if (Is(run, ns::kWord, "r") && run != element && OnlyProperties(run)) run.parent().remove_child(run);
    }
  }
}

}  // namespace varno_office::unheld_containers
