/*
 * Converts Word's non-breaking and soft hyphens between their element form and plain characters
 * inside text elements, editing the paragraph's tree in place. Both directions first gather the
 * matching nodes, then rewrite those that sit directly in a run of this very paragraph. New nodes
 * go in front of the old one, which is removed last, so the order within the run holds. Going to
 * text and back does not rejoin text elements that a hyphen had split.
 */
#include "varno_office/hyphens.hpp"

#include <string>
#include <vector>

#include "varno_office/packaging.hpp"

namespace varno_office::hyphens {

using packaging::Is;
using packaging::LocalName;
using packaging::NamespaceOf;
namespace ns = packaging::ns;

namespace {

constexpr std::string_view kNoBreak = "\xE2\x80\x91";  // U+2011
constexpr std::string_view kSoft = "\xC2\xAD";         // U+00AD

// Borrows the prefix of `like` so that the new element lands in the same namespace: beside `w:r`,
// "t" becomes "w:t"; without a prefix it stays "t".
std::string Qualified(pugi::xml_node like, std::string_view local) {
  const std::string_view prefix = packaging::Prefix(like);
  return prefix.empty() ? std::string(local) : std::string(prefix) + ":" + std::string(local);
}

// The nearest enclosing paragraph decides, so a node in a paragraph nested within this one is not
// its own.
bool Own(pugi::xml_node node, pugi::xml_node paragraph) {
  for (pugi::xml_node at = node.parent(); at; at = at.parent()) {
    if (Is(at, ns::kWord, "p")) return at == paragraph;
  }
  return false;
}

// Looks for the attribute first, since a piece may already have it from the copied attributes and
// must not carry it twice.
void Preserve(pugi::xml_node text) {
  pugi::xml_attribute space = text.attribute("xml:space");
  if (!space) space = text.append_attribute("xml:space");
  space.set_value("preserve");
}

// Descends into nested paragraphs as well, which is why callers check Own. Collecting up front
// lets them change the tree without disturbing a walk.
void Collect(pugi::xml_node node, std::string_view local, std::vector<pugi::xml_node>& out) {
  for (const pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (NamespaceOf(child) == ns::kWord && LocalName(child) == local) out.push_back(child);
    Collect(child, local, out);
  }
}

}  // namespace

std::string_view HyphenText(pugi::xml_node element) {
  if (element.type() != pugi::node_element) return {};
  // The name first: nearly every element is no hyphen, and its namespace is
  // the dearer question.
  const std::string_view local = LocalName(element);
  const bool no_break = local == "noBreakHyphen";
  if (!no_break && local != "softHyphen") return {};
  if (NamespaceOf(element) != ns::kWord) return {};
  return no_break ? kNoBreak : kSoft;
}

void HyphensAsText(pugi::xml_node paragraph) {
  std::vector<pugi::xml_node> found;
  Collect(paragraph, "noBreakHyphen", found);
  Collect(paragraph, "softHyphen", found);
  for (const pugi::xml_node node : found) {
    pugi::xml_node run = node.parent();
    if (!Is(run, ns::kWord, "r") || !Own(node, paragraph)) continue;
    pugi::xml_node text = run.insert_child_before(Qualified(run, "t").c_str(), node);
    text.append_attribute("xml:space") = "preserve";
    text.append_child(pugi::node_pcdata).set_value(std::string(HyphenText(node)).c_str());
    run.remove_child(node);
  }
}

void HyphensAsElements(pugi::xml_node paragraph) {
  std::vector<pugi::xml_node> texts;
  Collect(paragraph, "t", texts);
  for (const pugi::xml_node node : texts) {
    const std::string value = packaging::TextContent(node);
    if (value.find(kNoBreak) == std::string::npos && value.find(kSoft) == std::string::npos) continue;
    pugi::xml_node run = node.parent();
    if (!Is(run, ns::kWord, "r") || !Own(node, paragraph)) continue;
    std::string current;
    const auto flush = [&] {
      // A hyphen at the start, or right after another, leaves no empty text element.
      if (current.empty()) return;
      pugi::xml_node piece = run.insert_child_before(node.name(), node);
      for (const pugi::xml_attribute attribute : node.attributes()) {
        piece.append_attribute(attribute.name()) = attribute.value();
      }
      Preserve(piece);
      piece.append_child(pugi::node_pcdata).set_value(current.c_str());
      current.clear();
    };
    // With "a", U+2011, "b", `i` goes 0, 1, 4, 5, giving text, element, text.
    for (std::size_t i = 0; i < value.size();) {
      const std::string_view rest = std::string_view(value).substr(i);
      const bool no_break = rest.starts_with(kNoBreak);
      if (no_break || rest.starts_with(kSoft)) {
        flush();
        run.insert_child_before(Qualified(run, no_break ? "noBreakHyphen" : "softHyphen").c_str(), node);
        i += no_break ? kNoBreak.size() : kSoft.size();
      } else {
        current += value[i];
        ++i;
      }
    }
    flush();
    run.remove_child(node);
  }
}

}  // namespace varno_office::hyphens
