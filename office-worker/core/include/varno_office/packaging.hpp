#pragma once

// Reading a DOCX or PPTX package safely: the one-pass preflight over the ZIP
// directory, bounded reading of XML parts, and the choice of parts by
// relationships and name patterns.

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "varno_office/core.hpp"

namespace varno_office::packaging {

namespace ns {
inline constexpr std::string_view kWord = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kDrawing = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kPresentation = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr std::string_view kRelationshipRef =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kPackageRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kMarkupCompatibility = "http://schemas.openxmlformats.org/markup-compatibility/2006";
}  // namespace ns

struct ZipDiscard {
  void operator()(zip_t* archive) const noexcept {
    if (archive != nullptr) zip_discard(archive);
  }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipEntryInfo {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  bool encrypted = false;
  std::time_t mtime = 0;
  std::uint8_t opsys = 0;
  std::uint32_t external_attributes = 0;
  std::int32_t compression = 0;  // the entry's method as stored (ZIP_CM_STORE, ZIP_CM_DEFLATE, ...)
};

// A ZIP archive opened for reading; closed (discarded) with the object.
class ZipReader {
 public:
  explicit ZipReader(const std::string& path);
  std::uint64_t EntryCount() const;
  ZipEntryInfo Entry(std::uint64_t index) const;
  std::optional<std::uint64_t> Locate(const std::string& name) const;
  zip_t* get() const noexcept { return archive_.get(); }

 private:
  ZipHandle archive_;
};

// An XML part as loaded: whitespace kept, comments and processing
// instructions kept so that a rewritten part loses nothing.
struct XmlPart {
  pugi::xml_document document;
  std::string encoding;  // from the part's declaration; empty for UTF-8
  // For a UTF-8 part, its bytes before the first markup after the
  // declaration (byte-order mark, declaration, white space) exactly as they
  // stood, which a rewritten part writes again in place of the model's own
  // declaration; none for a part in another encoding.
  std::optional<std::string> prologue;
};

// The prologue of a part's bytes as XmlPart keeps it, or none when the part
// is not UTF-8.
std::optional<std::string> Utf8Prologue(std::string_view bytes);

// What the XML model must load for the bytes of a part: none when the bytes
// load as they are, otherwise their UTF-8 form with every entity expanded.
// Raises OfficePackageException "Malformed XML in Office part " + name for
// anything that is not one well-formed document.
std::optional<std::string> StrictXmlText(std::string_view bytes, const std::string& part);

using NameSet = std::unordered_set<std::string>;
using PartList = std::vector<std::string>;

struct PackageInfo {
  std::string fingerprint;
  std::shared_ptr<const NameSet> names;
};

class PackagePreflight {
 public:
  static PackageInfo Inspect(const std::string& path, const OfficeOptions& options);
  static std::string Fingerprint(const std::string& path, std::int64_t limit);
  static std::string NormalizePartName(std::string_view name);
  static bool IsVbaProjectPart(std::string_view name);
};

// Namespace-aware name tests on top of a model that only knows qualified names.
std::string_view LocalName(pugi::xml_node node);
std::string_view Prefix(pugi::xml_node node);
std::string_view NamespaceOf(pugi::xml_node element);

// While one lives on a thread, NamespaceOf remembers the binding it found for
// each prefix at each element it walked past, so that the elements of one
// paragraph do not each climb to the root's declarations again. Only for a
// document that nothing changes, frees or reloads while the memo lives.
class NamespaceMemo {
 public:
  NamespaceMemo();
  ~NamespaceMemo();
  NamespaceMemo(const NamespaceMemo&) = delete;
  NamespaceMemo& operator=(const NamespaceMemo&) = delete;

  struct Table;

 private:
  std::unique_ptr<Table> table_;
  Table* previous_;
};
bool Is(pugi::xml_node element, std::string_view namespace_uri, std::string_view local);
// Attribute without a namespace (unprefixed, not a namespace declaration).
pugi::xml_attribute PlainAttribute(pugi::xml_node element, const char* name);
// Every element of the subtree below `root` (not root itself), document order.
void ForEachDescendant(pugi::xml_node root, const std::function<void(pugi::xml_node)>& visit);
std::string TextContent(pugi::xml_node element);

// Whether a libzip error code says a member's stored data is damaged (a bad
// checksum, compressed data that does not inflate, a member cut short).
bool IsDamagedMember(int zip_error) noexcept;

// The internal relationships of parts, each relationship part read once:
// listing a presentation asks the same slides for their notes, layouts,
// comments, charts and diagram data in turn.
class RelationshipCache {
 public:
  struct Link {
    std::string type;
    std::string target;  // as written, resolved by the caller
  };
  // The links of `source`'s relationship part, empty when it has none.
  const std::vector<Link>& Of(const ZipReader& archive, const NameSet& names, const std::string& source,
                              const OfficeOptions& options);

 private:
  std::unordered_map<std::string, std::vector<Link>> links_;
};

class OoxmlPackage {
 public:
  static std::string DetectFormat(const ZipReader& archive, const NameSet& names, const OfficeOptions& options);
  static bool IsMacroContentType(std::string_view content_type);
  static std::unique_ptr<XmlPart> ReadXml(const ZipReader& archive, const std::string& part, std::int64_t limit);
  // The inflated bytes of a part, refused past `limit`; and those bytes parsed as ReadXml parses them.
  static std::string ReadBytes(const ZipReader& archive, const std::string& part, std::int64_t limit);
  static std::unique_ptr<XmlPart> LoadXml(const std::string& bytes, const std::string& part);
  // Loads bytes that LoadXml already accepted as they stand (no DTD, UTF-8)
  // into `document` without checking them again; false when they do not load.
  static bool LoadCheckedXml(pugi::xml_document& document, std::string_view bytes);
  static PartList DocxParts(const NameSet& names, const OfficeOptions& options);
  static PartList PptxParts(const ZipReader& archive, const NameSet& names, const OfficeOptions& options);
  static PartList PresentationSlideParts(const ZipReader& archive, const NameSet& names,
                                         const OfficeOptions& options);
  static PartList VisibleSlides(const ZipReader& archive, const PartList& slides, const OfficeOptions& options);
  static std::unordered_map<std::string, std::string> Relationships(const ZipReader& archive,
                                                                    const std::string& source,
                                                                    const NameSet& names,
                                                                    const OfficeOptions& options);
  static PartList RelatedParts(const ZipReader& archive, const NameSet& names, const PartList& sources,
                               std::string_view type_suffix, const OfficeOptions& options);
  static PartList RelatedParts(const ZipReader& archive, const NameSet& names, const PartList& sources,
                               std::string_view type_suffix, const OfficeOptions& options,
                               RelationshipCache& cache);
  static std::string RelationshipPart(std::string_view part);
  static std::string ResolveTarget(std::string_view source, std::string_view target);
  static PartList MatchingParts(const NameSet& names, std::string_view prefix, bool numeric_order);
  static void AddDistinct(PartList& list, const PartList& more);
  static std::int32_t SlideNumber(std::string_view part);
  static bool IsHiddenRoot(const pugi::xml_document& document);
};

std::string FileStem(std::string_view part);  // file name without extension
bool StartsWith(std::string_view text, std::string_view prefix);

}  // namespace varno_office::packaging
