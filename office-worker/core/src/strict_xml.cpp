// The strict reading of an XML part. The document model parses leniently: it
// takes two roots, repeated attributes, a bare "&" or an undeclared entity as
// text, and knows no entity a DTD declares. So every part is first parsed by
// libxml2, which refuses what is not one well-formed document, expands the
// entities of an internal DTD subset and decodes any declared encoding; the
// model then loads either the original bytes (when nothing needed expanding or
// decoding) or libxml2's UTF-8 form of them. External entities are never
// fetched: the entity loader refuses every one.

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>

#include "varno_office/packaging.hpp"

namespace varno_office::packaging {
namespace {

constexpr int kOptions = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
constexpr std::size_t kChunk = 1 << 20;

// Set by the loader when the part asked for an external entity or DTD. The
// library treats a failed load as a warning, leaving the reference empty;
// for a part that would silently lose text, so the part is refused instead.
thread_local bool external_requested = false;

std::string Position(int line, int column) {
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

xmlParserInputPtr RefuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
  external_requested = true;
  return nullptr;
}

struct ContextFree {
  void operator()(xmlParserCtxt* context) const noexcept {
    if (context == nullptr) return;
    if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);
  }
};

struct XmlCharFree {
  void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};

// The refusal names the part and, as the in-process reader does, where the
// parser found it wrong; the parser's own words go to the inner cause, since
// the two roads' parser libraries word them differently.
OfficePackageException Malformed(const std::string& part, const std::string& where, const std::string& cause) {
  return OfficePackageException("Malformed XML in Office part " + part + where, cause);
}

std::string ErrorText(const xmlParserCtxt& context) {
  const xmlError& error = context.lastError;
  std::string text = error.message != nullptr ? error.message : "not well formed";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text + Position(error.line, error.int2);
}

std::string ErrorPosition(const xmlParserCtxt& context) {
  return Position(context.lastError.line, context.lastError.int2);
}

// An entity reference left in the tree is one the parser could not expand:
// undeclared under an external subset it did not read, or external itself.
bool HoldsEntityReference(xmlNode* root) {
  xmlNode* node = root;
  while (node != nullptr) {
    if (node->type == XML_ENTITY_REF_NODE) return true;
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node != root && node->next == nullptr) node = node->parent;
    if (node == nullptr || node == root) break;
    node = node->next;
  }
  return false;
}

// Whether the model can take the bytes as they are: no DTD whose entities
// need expanding and an encoding the model reads itself.
bool LoadsAsIs(bool has_doctype, const xmlChar* declared) {
  if (has_doctype) return false;
  if (declared == nullptr) return true;
  std::string encoding(reinterpret_cast<const char*>(declared));
  std::transform(encoding.begin(), encoding.end(), encoding.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return encoding == "utf-8" || encoding == "utf8" || encoding.starts_with("utf-16");
}

thread_local bool doctype_seen = false;

void NoteDoctype(void*, const xmlChar*, const xmlChar*, const xmlChar*) { doctype_seen = true; }

using Context = std::unique_ptr<xmlParserCtxt, ContextFree>;

// Feeds the whole part to a push parser (the part may be longer than the
// library's int-sized buffers) and returns it, parsed or failed.
Context Parse(std::string_view bytes, const std::string& part, xmlSAXHandler* sax) {
  const std::size_t head = std::min<std::size_t>(bytes.size(), 4);
  Context context(xmlCreatePushParserCtxt(sax, nullptr, bytes.data(), static_cast<int>(head), part.c_str()));
  if (!context) throw PlatformError("XmlError", "Unable to start the XML parser for " + part);
  xmlCtxtUseOptions(context.get(), kOptions);
  std::size_t at = head;
  while (at < bytes.size() && context->wellFormed) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    xmlParseChunk(context.get(), bytes.data() + at, static_cast<int>(n), 0);
    at += n;
  }
  if (context->wellFormed) xmlParseChunk(context.get(), nullptr, 0, 1);
  return context;
}

}  // namespace

std::optional<std::string> StrictXmlText(std::string_view bytes, const std::string& part) {
  static const bool loader_installed = [] {
    xmlSetExternalEntityLoader(RefuseExternalEntity);
    return true;
  }();
  (void)loader_installed;
  external_requested = false;
  doctype_seen = false;
  // The common part has no DTD and is UTF-8: a pass that builds nothing
  // proves it well formed, and the model loads its bytes.
  xmlSAXHandler checker{};
  checker.initialized = XML_SAX2_MAGIC;
  checker.internalSubset = NoteDoctype;
  {
    const Context context = Parse(bytes, part, &checker);
    // A prefix without a declaration in scope breaks the namespace rules,
    // which the parser reports apart from well-formedness.
    if (!context->wellFormed || !context->nsWellFormed) {
      throw Malformed(part, ErrorPosition(*context), ErrorText(*context));
    }
    if (LoadsAsIs(doctype_seen, context->encoding)) return std::nullopt;
  }
  // A DTD or another encoding: libxml2 builds the tree, expanding entities
  // and decoding, and its UTF-8 form is what the model loads.
  const Context context = Parse(bytes, part, nullptr);
  if (!context->wellFormed || !context->nsWellFormed || context->myDoc == nullptr) {
    throw Malformed(part, ErrorPosition(*context), ErrorText(*context));
  }
  xmlDoc& document = *context->myDoc;
  if (external_requested) {
    throw Malformed(part, ": external entity, which is never fetched", "external entity, which is never fetched");
  }
  if (HoldsEntityReference(xmlDocGetRootElement(&document))) {
    throw Malformed(part, ": entity reference that cannot be expanded", "entity reference that cannot be expanded");
  }
  xmlChar* raw = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(&document, &raw, &size, "UTF-8");
  const std::unique_ptr<xmlChar, XmlCharFree> dumped(raw);
  if (raw == nullptr || size < 0) {
    throw Malformed(part, ": the part cannot be converted to UTF-8", "the part cannot be converted to UTF-8");
  }
  return std::string(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(size));
}

}  // namespace varno_office::packaging
