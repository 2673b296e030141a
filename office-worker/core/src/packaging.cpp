/*
 * Turns an Office ZIP package on disk into a SHA-256 fingerprint, a checked set of part names, a
 * document format, parsed XML parts and an ordered list of parts to read.
 * PackagePreflight::Inspect builds the name set that the part-selecting functions take, so it
 * belongs before them. Part content flows from ZipReader through ReadBytes, which bounds its size,
 * into LoadXml. PptxParts follows relationship files from slide to layout to master, while
 * DocxParts goes by part names alone. Faults in the package raise Office exceptions; PlatformError
 * reports system, ZIP or crypto failures not put down to its content. Namespace lookups share a
 * thread-local memo while a NamespaceMemo lives.
 */
#include "varno_office/packaging.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace varno_office::packaging {
namespace {

// Returns an owned copy, because the text from zip_error_strerror belongs to the error object and
// ends with zip_error_fini.
std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend on the
// locale and bytes of non-ASCII UTF-8 characters must match exactly.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Unsigned values keep bytes above 0x7F from turning negative where char is signed.
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// Tries each start position in turn, which is quadratic at worst but fits the short content types
// it is given. An empty needle is found in every text.
bool ContainsIgnoreAsciiCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (EqualsIgnoreAsciiCase(text.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct FileCloser {
  void operator()(std::FILE* file) const noexcept {
    if (file != nullptr) std::fclose(file);
  }
};

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

struct ZipFileClose {
  void operator()(zip_file_t* file) const noexcept {
    if (file != nullptr) zip_fclose(file);
  }
};

// A missing attribute and an empty one both give an empty view, so callers that must tell them
// apart use PlainAttribute instead. The view points into the document and is valid no longer than
// the attribute's value.
std::string_view AttrValue(pugi::xml_node element, const char* name) {
  const pugi::xml_attribute attribute = PlainAttribute(element, name);
  return attribute ? std::string_view(attribute.value()) : std::string_view();
}

// The attribute `local` whose prefix resolves, in the element's scope, to the namespace.
pugi::xml_attribute NamespacedAttribute(pugi::xml_node element, std::string_view namespace_uri,
                                        std::string_view local) {
  for (pugi::xml_attribute attribute : element.attributes()) {
    const std::string_view name = attribute.name();
    const auto colon = name.find(':');
    // Unprefixed attributes are passed over because the default namespace does not apply to
    // attributes. On a slide reference with both id="256" and r:id="rId2", only the second can
    // match the local name "id" here.
    if (colon == std::string_view::npos || name.substr(colon + 1) != local) continue;
    const std::string_view prefix = name.substr(0, colon);
    if (prefix == "xmlns") continue;
    const std::string declaration = "xmlns:" + std::string(prefix);
    // The search climbs from the element towards the root, since a prefix may be bound on an outer
    // element.
    for (pugi::xml_node scope = element; scope && scope.type() == pugi::node_element; scope = scope.parent()) {
      if (const pugi::xml_attribute decl = scope.attribute(declaration.c_str())) {
        if (namespace_uri == decl.value()) return attribute;
        // The innermost declaration of a prefix hides outer ones. Once one is found with another
        // URI, climbing further would give a wrong match, so the loop goes on to the next
        // attribute.
        break;
      }
    }
  }
  return {};
}

// Empty segments are dropped, so "a//b/" gives "a" and "b". The views point into the caller's
// text, which must outlive the result.
std::vector<std::string_view> SplitSegments(std::string_view text) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // Equality is allowed so that text ending in a slash, or empty text, still enters the loop,
  // finds no further slash and leaves through the break.
  while (start <= text.size()) {
    const auto slash = text.find('/', start);
    const auto end = slash == std::string_view::npos ? text.size() : slash;
    if (end > start) segments.push_back(text.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Builds the number from the last byte down, so the bytes 34 12 (hex) with width 2 give 0x1234 on
// a host of either byte order. The caller must provide width readable bytes, and a width above 8
// would shift the high ones out.
std::uint64_t LittleEndian(const unsigned char* p, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// Opens the package for reading, refusing anything but a regular file: a
// FIFO or a device would block the worker or never end. The descriptor is
// opened without blocking and judged by fstat, so what is judged is what is read.
std::unique_ptr<std::FILE, FileCloser> OpenRegularFile(const std::string& path) {
  // Each refusal carries its error number, so that the caller raises the
  // system's own error for the path (EINVAL for a file that is no regular one).
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno == ENXIO ? EINVAL : errno;  // a socket cannot be opened at all
    throw PlatformError("IOError", "Unable to open " + path + ": " +
                                       (error == EINVAL ? "not a regular file" : std::strerror(error)), error);
  }
  struct stat status {};
  const bool examined = ::fstat(fd, &status) == 0;
  if (!examined || !S_ISREG(status.st_mode)) {
    // The error number is taken before close, which may overwrite errno. A directory gets EISDIR,
    // and other kinds of non-regular file get EINVAL.
    const int error = !examined ? errno : (S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    ::close(fd);
    throw PlatformError("IOError", "Unable to open " + path + ": " + (examined ? "not a regular file" : std::strerror(error)),
                        error);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK was wanted only for the open itself, so it is cleared before the descriptor is used
  // for ordinary reads.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // After a successful fdopen the stream owns the descriptor and fclose releases both. On failure
  // the descriptor is still held here and must be closed by hand.
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "rb"));
  if (!file) {
    const int error = errno;
    ::close(fd);
    throw PlatformError("IOError", "Unable to open " + path + ": " + std::strerror(error));
  }
  return file;
}

// The entry count the archive's end records announce, read before the ZIP
// library parses (and allocates for) the whole central directory. None when
// the records cannot be found; the library then judges the file itself.
std::optional<std::uint64_t> AnnouncedEntryCount(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file = OpenRegularFile(path);
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return std::nullopt;
  const long size = std::ftell(file.get());
  // The end-of-central-directory record is 22 bytes long without its comment, so a shorter file
  // cannot hold one.
  if (size < 22) return std::nullopt;
  // The archive comment that follows the record has a 16-bit length, so the record starts within
  // the last 22 + 65535 bytes. Reading just that tail keeps the memory used small whatever the
  // file's size.
  const long tail = std::min<long>(size, 22 + 65535);
  std::vector<unsigned char> buffer(static_cast<std::size_t>(tail));
  if (std::fseek(file.get(), size - tail, SEEK_SET) != 0 ||
      std::fread(buffer.data(), 1, buffer.size(), file.get()) != buffer.size()) {
    return std::nullopt;
  }
  // Scans backwards from the last place where a whole record fits, so the signature nearest the
  // end wins. In a 1000-byte file without a comment the first try is at 978 and matches at once.
  // Starting 22 bytes before the end also keeps the reads at record + 10 inside the buffer.
  for (long at = tail - 22; at >= 0; --at) {
    const unsigned char* record = buffer.data() + at;
    if (std::memcmp(record, "PK\x05\x06", 4) != 0) continue;
    // Offset 10 holds the total number of entries as a 16-bit value.
    const std::uint64_t count = LittleEndian(record + 10, 2);
    // 0xFFFF means that the real count may be in the ZIP64 record, which is found through a
    // 20-byte locator placed directly before this one. Without that locator, 65535 is taken as the
    // plain count.
    if (count != 0xFFFF || at < 20 || std::memcmp(record - 20, "PK\x06\x07", 4) != 0) return count;
    // The locator stores the absolute file offset of the ZIP64 end record in the 8 bytes starting
    // at its own offset 8.
    const auto zip64_offset = LittleEndian(record - 20 + 8, 8);
    unsigned char zip64[56];
    if (zip64_offset > static_cast<std::uint64_t>(size) - 56 ||
        std::fseek(file.get(), static_cast<long>(zip64_offset), SEEK_SET) != 0 ||
        std::fread(zip64, 1, sizeof zip64, file.get()) != sizeof zip64 || std::memcmp(zip64, "PK\x06\x06", 4) != 0) {
      return std::nullopt;
    }
    // In the ZIP64 end record the total entry count is the 8-byte value at offset 32, inside the
    // 56 fixed bytes just read.
    return LittleEndian(zip64 + 32, 8);
  }
  return std::nullopt;
}


}  // namespace

// An empty prefix matches every text.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Takes the text after the last slash or backslash and cuts it at the last dot:
// "ppt/slides/slide3.xml" gives "slide3". A name that starts with its only dot, such as ".rels",
// gives an empty stem.
std::string FileStem(std::string_view part) {
  const auto slash = part.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  const auto dot = file.rfind('.');
  if (dot != std::string_view::npos) file = file.substr(0, dot);
  return std::string(file);
}

// ---------------------------------------------------------------- ZIP reader

ZipReader::ZipReader(const std::string& path) {
  // Opened as every package is, then handed to the ZIP library, so that
  // the archive read is the regular file that was checked.
  std::unique_ptr<std::FILE, FileCloser> file = OpenRegularFile(path);
  // The stream closes its own descriptor when this constructor ends, so the archive gets a
  // duplicate. zip_fdopen takes that over on success; on failure it remains the caller's and is
  // closed below.
  const int fd = ::dup(::fileno(file.get()));
  if (fd < 0) throw PlatformError("IOError", "Unable to open " + path + ": " + std::strerror(errno));
  int code = 0;
  archive_.reset(zip_fdopen(fd, ZIP_RDONLY, &code));
  if (!archive_) {
    ::close(fd);
    // A file that is no archive, or a damaged one, is the package's fault, told as such.
    if (code == ZIP_ER_NOZIP || IsDamagedMember(code)) {
      throw OfficePackageException("Office package is not a readable ZIP archive: " + ZipErrorText(code));
    }
    throw PlatformError("ZipError", "Unable to open ZIP archive " + path + ": " + ZipErrorText(code));
  }
}

// libzip reports an unusable archive as a negative count, which becomes 0 here and does not wrap
// to a huge unsigned number.
std::uint64_t ZipReader::EntryCount() const {
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

// Reads one directory entry without unpacking it. The sizes are what the archive declares, not
// what the data will inflate to, which is why ReadBytes counts the bytes again.
ZipEntryInfo ZipReader::Entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0) {
    throw PlatformError("ZipError", zip_strerror(archive_.get()));
  }
  ZipEntryInfo info;
  // libzip sets a valid bit for each field it could fill in. The others get a neutral value, so a
  // size of 0 can mean either empty or unknown.
  info.name = (stat.valid & ZIP_STAT_NAME) && stat.name != nullptr ? stat.name : "";
  info.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  info.compressed_size = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
  info.encrypted = (stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE;
  info.mtime = (stat.valid & ZIP_STAT_MTIME) ? stat.mtime : 0;
  info.compression = (stat.valid & ZIP_STAT_COMP_METHOD) ? stat.comp_method : ZIP_CM_DEFLATE;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // When the attributes cannot be read, the entry is still returned and these two fields stay as
  // ZipEntryInfo initialises them.
  if (zip_file_get_external_attributes(archive_.get(), index, 0, &opsys, &attributes) == 0) {
    info.opsys = opsys;
    info.external_attributes = attributes;
  }
  return info;
}

// With no flags the lookup is exact, including letter case. An absent name is an ordinary result
// and gives an empty optional, not an exception.
std::optional<std::uint64_t> ZipReader::Locate(const std::string& name) const {
  const zip_int64_t index = zip_name_locate(archive_.get(), name.c_str(), 0);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

// ---------------------------------------------------------------- XML helpers

std::string_view LocalName(pugi::xml_node node) {
  // The view points into the document's own name text: "w:p" gives "p", and a name without a colon
  // is returned whole.
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view Prefix(pugi::xml_node node) {
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// A small direct-mapped table: the walks of one paragraph pass the same few
// elements again and again, so recent bindings are the ones asked for.
struct NamespaceMemo::Table {
  // An entry holds a node's address and views into the document's text, not copies. A memo is
  // therefore valid only while that document lives and its names and namespace declarations do not
  // change.
  struct Entry {
    const void* scope = nullptr;
    std::string_view prefix;
    std::string_view uri;
  };
  static constexpr std::size_t kSize = 1024;
  std::array<Entry, kSize> entries{};
  // Kept as a member so that its capacity is reused from one lookup to the next; NamespaceOf
  // clears it before use.
  std::vector<const void*> walked;

  // The low four bits of an address vary little between aligned nodes, so they are dropped before
  // mixing. Shifting the 64-bit product right by 54 leaves its top 10 bits, a number from 0 to
  // 1023 that matches kSize. Changing kSize means changing the shift too.
  static std::size_t Slot(const void* scope) {
    const auto bits = reinterpret_cast<std::uintptr_t>(scope);
    return static_cast<std::size_t>(((bits >> 4U) * 0x9E3779B97F4A7C15ULL) >> 54U) & (kSize - 1);
  }
  // Both the address and the prefix are compared, so two nodes that share a slot cause a miss and
  // never a wrong answer. Unused slots have a null scope, which no real element matches.
  const Entry* Find(const void* scope, std::string_view prefix) const {
    const Entry& entry = entries[Slot(scope)];
    return entry.scope == scope && entry.prefix == prefix ? &entry : nullptr;
  }
  // Overwrites whatever the slot held. The prefix is not part of the slot number, so two prefixes
  // asked for on the same element displace each other, which costs a new walk but not correctness.
  void Store(const void* scope, std::string_view prefix, std::string_view uri) {
    entries[Slot(scope)] = Entry{scope, prefix, uri};
  }
};

namespace {

// One pointer per thread, so lookups need no lock and a memo is seen only by the thread that
// created it. Null means that NamespaceOf walks without caching.
thread_local NamespaceMemo::Table* active_memo = nullptr;

}  // namespace

// Remembers the memo active before, so that scopes can nest: the inner one starts empty and the
// outer one takes over again afterwards.
NamespaceMemo::NamespaceMemo() : table_(std::make_unique<Table>()), previous_(active_memo) {
  active_memo = table_.get();
}

// Puts the previous memo back before the table is freed. This needs memos to be destroyed on the
// thread that made them and in reverse order of creation, as local variables are.
NamespaceMemo::~NamespaceMemo() { active_memo = previous_; }

// Returns the URI bound to the element's prefix, or to no prefix through a plain xmlns, by
// climbing towards the root. An undeclared prefix gives an empty view. The result points into the
// document, except for the constant returned for "xml".
std::string_view NamespaceOf(pugi::xml_node element) {
  const std::string_view prefix = Prefix(element);
  // The prefix xml is bound by the XML standard itself and need not be declared, so a walk could
  // miss it.
  if (prefix == "xml") return ns::kXml;
  char buffer[128];
  std::string owned;
  const char* declaration = "xmlns";
  if (!prefix.empty()) {
    // The 7 extra bytes are the 6 of "xmlns:" and the closing zero. Prefixes of up to 121
    // characters thus use the stack buffer and spare an allocation in a function called very
    // often.
    if (prefix.size() + 7 <= sizeof buffer) {
      std::memcpy(buffer, "xmlns:", 6);
      std::memcpy(buffer + 6, prefix.data(), prefix.size());
      buffer[6 + prefix.size()] = '\0';
      declaration = buffer;
    } else {
      owned = "xmlns:" + std::string(prefix);
      declaration = owned.c_str();
    }
  }
  NamespaceMemo::Table* const memo = active_memo;
  if (memo == nullptr) {
    for (pugi::xml_node scope = element; scope && scope.type() == pugi::node_element; scope = scope.parent()) {
      if (const pugi::xml_attribute decl = scope.attribute(declaration)) return decl.value();
    }
    return {};
  }
  // The binding seen from an element is its own declaration, else the one
  // seen from its parent: every element walked past before the answer holds
  // that same answer.
  memo->walked.clear();
  std::string_view found;
  for (pugi::xml_node scope = element; scope && scope.type() == pugi::node_element; scope = scope.parent()) {
    const void* const key = scope.internal_object();
    // A hit ends the walk early. A remembered empty URI is a hit too, so undeclared prefixes do
    // not climb to the root again each time.
    if (const NamespaceMemo::Table::Entry* known = memo->Find(key, prefix)) {
      found = known->uri;
      break;
    }
    // Recorded before its declaration is looked at, so the element that declares the prefix is
    // stored along with those below it.
    memo->walked.push_back(key);
    if (const pugi::xml_attribute decl = scope.attribute(declaration)) {
      found = decl.value();
      break;
    }
  }
  // Every element passed gets the same answer. If p, r and t were walked and the binding was found
  // on their ancestor, a later question from a sibling of t stops at r.
  for (const void* const scope : memo->walked) memo->Store(scope, prefix, found);
  return found;
}

// The cheap tests come first: the namespace walk runs only for elements whose local name already
// matches.
bool Is(pugi::xml_node element, std::string_view namespace_uri, std::string_view local) {
  return element.type() == pugi::node_element && LocalName(element) == local && NamespaceOf(element) == namespace_uri;
}

pugi::xml_attribute PlainAttribute(pugi::xml_node element, const char* name) {
  return element.attribute(name);  // an unprefixed qualified name carries no namespace
}

// Visits elements in document order, parents before children, and leaves out the root itself. It
// climbs through parent links and does not recurse, so deep nesting cannot exhaust the stack. The
// walk goes on from the node after visit returns, so visit must not remove that node.
void ForEachDescendant(pugi::xml_node root, const std::function<void(pugi::xml_node)>& visit) {
  pugi::xml_node node = root.first_child();
  while (node && node != root) {
    if (node.type() == pugi::node_element) visit(node);
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != root && !node.next_sibling()) node = node.parent();
    // Climbing back to the root means the whole subtree is done. Without this stop the walk would
    // run on into the root's own siblings.
    if (node == root) break;
    node = node.next_sibling();
  }
}

// Joins the text and CDATA nodes below the element in document order, with nothing put between
// them, using the same non-recursive walk as ForEachDescendant.
std::string TextContent(pugi::xml_node element) {
  std::string text;
  pugi::xml_node node = element.first_child();
  while (node && node != element) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != element && !node.next_sibling()) node = node.parent();
    if (node == element) break;
    node = node.next_sibling();
  }
  return text;
}

// ---------------------------------------------------------------- preflight

std::string PackagePreflight::Fingerprint(const std::string& path, std::int64_t limit) {
  std::unique_ptr<std::FILE, FileCloser> file = OpenRegularFile(path);
  std::setvbuf(file.get(), nullptr, _IOFBF, 4096);
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw PlatformError("CryptoError", "Unable to start SHA-256");
  }
  std::vector<unsigned char> chunk(1'048'576);
  std::int64_t total = 0;
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (n == 0) {
      // fread returns 0 both at the end and on failure. Without this test a read error would yield
      // the fingerprint of a truncated file.
      if (std::ferror(file.get())) throw PlatformError("IOError", "Unable to read " + path);
      break;
    }
    total += static_cast<std::int64_t>(n);
    // The bytes actually read are counted, and a file over the limit is given up at the first
    // chunk that crosses it, not after being hashed in full.
    if (total > limit) throw OfficePackageException("Office source exceeds max_compressed_bytes");
    EVP_DigestUpdate(context.get(), chunk.data(), n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string fingerprint = "sha256:";
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte gives two digits, high half first: 0xAF becomes "af".
    fingerprint += kHex[digest[i] >> 4];
    fingerprint += kHex[digest[i] & 0xF];
  }
  return fingerprint;
}

// Returns the name with "." and empty pieces removed and ".." resolved, or an empty string when it
// is refused. "word/./a/../document.xml" gives "word/document.xml". A name that reduces to
// nothing, such as ".", also comes back empty, so callers treat empty as refusal.
std::string PackagePreflight::NormalizePartName(std::string_view name) {
  if (StartsWith(name, "/") || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return {};
  }
  // A drive letter ("C:...") names a place outside the package on some systems.
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return {};
  }
  std::vector<std::string_view> stack;
  std::size_t start = 0;
  for (;;) {
    const auto slash = name.find('/', start);
    const std::string_view piece =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece == "..") {
      // With nothing left to remove, the ".." would lead above the package root, so the whole name
      // is refused.
      if (stack.empty()) return {};
      stack.pop_back();
    } else if (!piece.empty() && piece != ".") {
      stack.push_back(piece);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string result;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i != 0) result += '/';
    result += stack[i];
  }
  return result;
}

// Looks at the last path segment alone, so the macro project is recognised in whatever folder it
// lies.
bool PackagePreflight::IsVbaProjectPart(std::string_view name) {
  const auto slash = name.rfind('/');
  return EqualsIgnoreAsciiCase(slash == std::string_view::npos ? name : name.substr(slash + 1), "vbaProject.bin");
}

// Makes its checks from cheap to costly: the file size during hashing, the announced entry count,
// the count libzip found, then each entry. Nothing is inflated here. On success it returns the
// fingerprint and the names of the real parts, without folder entries.
PackageInfo PackagePreflight::Inspect(const std::string& path, const OfficeOptions& options) {
  std::string fingerprint = Fingerprint(path, options.max_compressed_bytes);
  const auto too_many = [&](std::uint64_t count) {
    // A negative limit refuses every count; cast to unsigned without this test it would become a
    // huge number and allow all.
    return options.max_zip_entries < 0 || count > static_cast<std::uint64_t>(options.max_zip_entries);
  };
  if (const auto announced = AnnouncedEntryCount(path); announced && too_many(*announced)) {
    throw OfficePackageException("Office package has too many ZIP entries");
  }
  ZipReader archive(path);
  const std::uint64_t count = archive.EntryCount();
  // Checked again on the parsed archive, because the announced count may be absent or differ. It
  // must come before the reserve below, which allocates in proportion to the count.
  if (too_many(count)) {
    throw OfficePackageException("Office package has too many ZIP entries");
  }
  auto names = std::make_shared<NameSet>();
  names->reserve(count);
  std::unordered_set<std::string> folders;
  std::unordered_map<std::string, std::string> folded;
  std::int64_t compressed = 0;
  std::int64_t uncompressed = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kRatioFloor = 1'048'576;
  for (std::uint64_t i = 0; i < count; ++i) {
    const ZipEntryInfo entry = archive.Entry(i);
    // A folder entry ("word/", as some tools write them) holds no data and is
    // no part: it is checked like a name and passed by, and the writer copies
    // it as it stands.
    const bool folder = entry.name.size() > 1 && entry.name.back() == '/' && entry.size == 0;
    const std::string_view named =
        folder ? std::string_view(entry.name).substr(0, entry.name.size() - 1) : std::string_view(entry.name);
    std::string normalized = NormalizePartName(named);
    // A name must already be in normal form. "word//document.xml" is refused although it could be
    // normalized, since otherwise two different entries could stand for one part.
    if (normalized.empty() || normalized != named) {
      throw OfficePackageException("Unsafe Office ZIP entry name: " + entry.name);
    }
    if (folder) {
      // A folder may appear once, and its name may not also be that of a part. The part branch
      // below makes the same test, so the order of the entries does not matter.
      if (!folders.insert(normalized).second || names->contains(normalized)) {
        throw OfficePackageException("Duplicate Office ZIP entry: " + entry.name);
      }
      continue;
    }
    if (folders.contains(normalized) || !names->insert(normalized).second) {
      throw OfficePackageException("Duplicate Office ZIP entry: " + normalized);
    }
    // Part names are compared without regard to ASCII letter case: two that
    // differ only so are one part told twice.
    std::string folded_name = normalized;
    // The folded copy serves only as a map key. The spelling found in the archive is kept in
    // names, because Locate compares case exactly.
    for (char& c : folded_name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (const auto [at, fresh] = folded.emplace(folded_name, normalized); !fresh) {
      throw OfficePackageException("Duplicate Office ZIP entry: " + normalized + " (differs from " + at->second +
                                   " only in letter case)");
    }
    if (entry.encrypted) throw OfficeUnsupportedPackageException("Encrypted Office packages are not supported");
    if (IsVbaProjectPart(normalized)) {
      throw OfficeUnsupportedPackageException("Macro-enabled Office packages are not supported");
    }
    // Declared sizes come from the archive and may be anything up to 2^64-1;
    // the totals saturate instead of wrapping round.
    const auto clamp = [](std::uint64_t v) { return v > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(v); };
    const std::int64_t c = clamp(entry.compressed_size);
    const std::int64_t u = clamp(entry.size);
    // Testing against kMax - c before adding avoids signed overflow: with compressed at kMax - 5
    // and c at 10 the total becomes kMax.
    compressed = compressed > kMax - c ? kMax : compressed + c;
    uncompressed = uncompressed > kMax - u ? kMax : uncompressed + u;
    if (compressed > options.max_compressed_bytes) {
      throw OfficePackageException("Office package exceeds max_compressed_bytes");
    }
    if (uncompressed > options.max_uncompressed_bytes) {
      throw OfficePackageException("Office package exceeds max_uncompressed_bytes");
    }
    // Small entries of repetitive XML (numbering, styles) compress far beyond
    // any ratio a bomb needs to be dangerous; the ratio matters only for
    // entries large enough to hurt, and the totals above bound the rest.
    if (u > kRatioFloor && c > 0 && static_cast<double>(u) / static_cast<double>(c) > options.max_compression_ratio) {
      throw OfficePackageException("Suspicious compression ratio in Office ZIP entry: " + normalized);
    }
  }
  if (!names->contains("[Content_Types].xml")) {
    throw OfficePackageException("Office package is missing [Content_Types].xml");
  }
  return PackageInfo{std::move(fingerprint), std::move(names)};
}

// ---------------------------------------------------------------- OOXML reader

bool OoxmlPackage::IsMacroContentType(std::string_view content_type) {
  return ContainsIgnoreAsciiCase(content_type, "macroEnabled") || ContainsIgnoreAsciiCase(content_type, "vbaProject");
}

namespace {

// The refusal names the part, the limit's value and the option that raises
// it, so that a caller knows what to change.
OfficePackageException PartOverLimit(const std::string& part, std::int64_t limit) {
  return OfficePackageException("Office XML part exceeds max_unit_bytes: " + part + " (over " +
                                std::to_string(limit) + " bytes; raise the max_unit_bytes option to read it)");
}

}  // namespace

std::unique_ptr<XmlPart> OoxmlPackage::ReadXml(const ZipReader& archive, const std::string& part,
                                               std::int64_t limit) {
  return LoadXml(ReadBytes(archive, part, limit), part);
}

// Marks the libzip codes that speak of bad content, not of the system. The ZipReader constructor
// and ReadBytes use it to choose between OfficePackageException and PlatformError.
bool IsDamagedMember(int zip_error) noexcept {
  return zip_error == ZIP_ER_CRC || zip_error == ZIP_ER_COMPRESSED_DATA || zip_error == ZIP_ER_INCONS ||
         zip_error == ZIP_ER_EOF || zip_error == ZIP_ER_ZLIB;
}

std::string OoxmlPackage::ReadBytes(const ZipReader& archive, const std::string& part, std::int64_t limit) {
  if (limit < 1) throw OfficePackageException("max_unit_bytes must be at least 1");
  const auto index = archive.Locate(part);
  if (!index) throw OfficePackageException("Missing Office part: " + part);
  const ZipEntryInfo entry = archive.Entry(*index);
  // Refuses by the declared size before anything is opened, which also keeps the reserve below
  // within the limit.
  if (entry.size > static_cast<std::uint64_t>(limit)) throw PartOverLimit(part, limit);
  std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive.get(), *index, 0));
  if (!file) throw PlatformError("ZipError", std::string(zip_strerror(archive.get())) + ": " + part);
  // The declared size is only a hint; the real inflated size is bounded by
  // asking for one byte beyond the limit.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(entry.size));
  std::vector<char> chunk(65536);
  std::int64_t consumed = 0;
  for (;;) {
    const std::int64_t remaining = limit - consumed;
    // With a limit of 100 the first request is for 101 bytes. If exactly 100 arrive, the next asks
    // for 1, and its answer tells the end of the data from an overrun. As consumed never passes
    // the limit here, the request is at least 1.
    const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), remaining + 1);
    const zip_int64_t n = zip_fread(file.get(), chunk.data(), static_cast<zip_uint64_t>(want));
    if (n < 0) {
      const std::string text = std::string(zip_file_strerror(file.get())) + ": " + part;
      if (IsDamagedMember(zip_error_code_zip(zip_file_get_error(file.get())))) {
        throw OfficePackageException("Damaged Office package member: " + text);
      }
      throw PlatformError("ZipError", text);
    }
    if (n == 0) break;
    consumed += n;
    // Tested before the append, so the returned string never grows beyond the limit.
    if (consumed > limit) throw PartOverLimit(part, limit);
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return bytes;
}

namespace {

// pugixml's default mode drops text nodes of pure white space, and also the declaration, doctype,
// comments and processing instructions. They are kept here so that a space standing alone between
// two runs of text is not lost and the tree reflects the whole part.
constexpr unsigned kXmlParseFlags = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration |
                                    pugi::parse_doctype | pugi::parse_comments | pugi::parse_pi;

}  // namespace

// Parses the bytes as they are and reports success as a bool. Unlike LoadXml it makes no
// conversion and raises no exception, so the caller has to look at the result.
bool OoxmlPackage::LoadCheckedXml(pugi::xml_document& document, std::string_view bytes) {
  return static_cast<bool>(document.load_buffer(bytes.data(), bytes.size(), kXmlParseFlags, pugi::encoding_auto));
}

std::unique_ptr<XmlPart> OoxmlPackage::LoadXml(const std::string& bytes, const std::string& part) {
  auto loaded = std::make_unique<XmlPart>();
  constexpr unsigned kFlags = kXmlParseFlags;
  // Either the converted text or the original bytes are parsed, through a reference that copies
  // neither. Converted text is parsed as UTF-8 outright, because its declaration may still name
  // the encoding it had before.
  const std::optional<std::string> converted = StrictXmlText(bytes, part);
  const std::string& text = converted ? *converted : bytes;
  const pugi::xml_parse_result result = loaded->document.load_buffer(
      text.data(), text.size(), kFlags, converted ? pugi::encoding_utf8 : pugi::encoding_auto);
  if (!result || !loaded->document.document_element()) {
    const std::string cause =
        std::string(result ? "no root element" : result.description()) + " at offset " + std::to_string(result.offset);
    throw OfficePackageException("Malformed XML in Office part " + part + ": " + cause, cause);
  }
  const pugi::xml_node declaration = loaded->document.first_child();
  // The declaration counts only as the first node. Without one, or without its encoding attribute,
  // the encoding is left empty or as XmlPart initialises it.
  if (declaration.type() == pugi::node_declaration) {
    loaded->encoding = declaration.attribute("encoding").value();
  }
  // Taken from the original bytes, not from the converted text, so it reflects how the part really
  // begins.
  loaded->prologue = Utf8Prologue(bytes);
  return loaded;
}

namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The value of the declaration's encoding pseudo-attribute, or empty.
std::string_view DeclaredEncoding(std::string_view declaration) {
  const auto name = declaration.find("encoding");
  if (name == std::string_view::npos) return {};
  // Skips the 8 letters of "encoding", then blanks and the equals sign up to the opening quote.
  // For encoding='UTF-8' the result is UTF-8, ended by the same kind of quote that opened it.
  std::size_t at = name + 8;
  while (at < declaration.size() && (IsXmlSpace(declaration[at]) || declaration[at] == '=')) ++at;
  if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
  const auto end = declaration.find(declaration[at], at + 1);
  if (end == std::string_view::npos) return {};
  return declaration.substr(at + 1, end - at - 1);
}

}  // namespace

// Returns the leading bytes of a UTF-8 part: byte order mark, XML declaration and the white space
// after it. An empty string means that the part starts directly with content, while no value means
// that it is not UTF-8 or its declaration is unfinished.
std::optional<std::string> Utf8Prologue(std::string_view bytes) {
  std::size_t at = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const std::string_view rest = bytes.substr(at);
  // Markup starts with an ASCII character, which in UTF-16 or UTF-32 leaves a zero among the first
  // two bytes. A first byte of 0xFE or 0xFF is the start of a UTF-16 byte order mark.
  if (rest.size() >= 2 && (rest[0] == '\0' || rest[1] == '\0' || static_cast<unsigned char>(rest[0]) >= 0xFE)) {
    return std::nullopt;  // UTF-16 or UTF-32
  }
  // The white space after "<?xml" is required so that a processing instruction such as
  // "<?xml-stylesheet" is not taken for the declaration.
  if (rest.size() > 5 && rest.starts_with("<?xml") && IsXmlSpace(rest[5])) {
    const auto end = rest.find("?>");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view encoding = DeclaredEncoding(rest.substr(0, end));
    if (!encoding.empty() && !EqualsIgnoreAsciiCase(encoding, "utf-8") && !EqualsIgnoreAsciiCase(encoding, "utf8")) {
      return std::nullopt;
    }
    at += end + 2;
  }
  while (at < bytes.size() && IsXmlSpace(bytes[at])) ++at;
  return std::string(bytes.substr(0, at));
}

std::string OoxmlPackage::DetectFormat(const ZipReader& archive, const NameSet& names,
                                       const OfficeOptions& options) {
  // Decides by the declared content types first and falls back on well-known part names, which
  // also covers main types not listed here, such as templates. A spreadsheet is recognised by its
  // part name alone.
  const auto types = ReadXml(archive, "[Content_Types].xml", options.max_unit_bytes);
  std::string candidate;
  for (pugi::xml_node child : types->document.document_element().children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view local = LocalName(child);
    if (local != "Default" && local != "Override") continue;
    const std::string_view content_type = AttrValue(child, "ContentType");
    // Tested for Default and Override alike, and the loop does not stop at the first candidate, so
    // a macro type declared later still refuses the package.
    if (IsMacroContentType(content_type)) {
      throw OfficeUnsupportedPackageException("Macro-enabled Office packages are not supported");
    }
    if (local != "Override") continue;
    if (content_type == "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml") {
      candidate = "docx";
    } else if (content_type ==
               "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml") {
      candidate = "pptx";
    }
  }
  if (!candidate.empty()) return candidate;
  if (names.contains("word/document.xml")) return "docx";
  if (names.contains("ppt/presentation.xml")) return "pptx";
  if (names.contains("xl/workbook.xml")) return "xlsx";
  throw OfficeUnsupportedPackageException("Unsupported OOXML package type");
}

// "word/document.xml" gives "word/_rels/document.xml.rels". An empty part name gives
// "_rels/.rels", which holds the relationships of the package itself.
std::string OoxmlPackage::RelationshipPart(std::string_view part) {
  std::string name(part);
  std::replace(name.begin(), name.end(), '\\', '/');
  const auto slash = name.rfind('/');
  if (slash == std::string::npos) return "_rels/" + name + ".rels";
  return name.substr(0, slash) + "/_rels/" + name.substr(slash + 1) + ".rels";
}

// Resolves a target against the folder of its source part: "../slideLayouts/slideLayout2.xml" seen
// from "ppt/slides/slide1.xml" gives "ppt/slideLayouts/slideLayout2.xml". The result need not
// exist, so the callers here look it up in the name set.
std::string OoxmlPackage::ResolveTarget(std::string_view source, std::string_view target) {
  // A leading slash means the package root. Part names are stored without it, so it is removed,
  // and the remainder is returned as written.
  if (StartsWith(target, "/")) {
    const auto first = target.find_first_not_of('/');
    return first == std::string_view::npos ? std::string() : std::string(target.substr(first));
  }
  const auto slash = source.rfind('/');
  std::vector<std::string_view> segments =
      slash == std::string_view::npos ? std::vector<std::string_view>{} : SplitSegments(source.substr(0, slash));
  for (const std::string_view segment : SplitSegments(target)) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) throw OfficePackageException("Relationship target escapes package: " + std::string(target));
      segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string result;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i != 0) result += '/';
    result += segments[i];
  }
  return result;
}

std::unordered_map<std::string, std::string> OoxmlPackage::Relationships(const ZipReader& archive,
                                                                         const std::string& source,
                                                                         const NameSet& names,
                                                                         const OfficeOptions& options) {
  std::unordered_map<std::string, std::string> map;
  const std::string rels = RelationshipPart(source);
  // Having no relationship file is normal for a part without links and gives an empty map.
  if (!names.contains(rels)) return map;
  const auto part = ReadXml(archive, rels, options.max_unit_bytes);
  ForEachDescendant(part->document, [&](pugi::xml_node element) {
    if (!Is(element, ns::kPackageRelationships, "Relationship")) return;
    const pugi::xml_attribute id = PlainAttribute(element, "Id");
    const pugi::xml_attribute target = PlainAttribute(element, "Target");
    // External targets are addresses outside the package, not part names, so they must not be
    // resolved as paths.
    if (!id || !target || AttrValue(element, "TargetMode") == "External") return;
    std::string resolved = ResolveTarget(source, target.value());
    // Links to absent parts are dropped, so each value in the map names a real part. If an Id
    // occurs twice, the later usable one replaces the earlier.
    if (names.contains(resolved)) map[id.value()] = std::move(resolved);
  });
  return map;
}

const std::vector<RelationshipCache::Link>& RelationshipCache::Of(const ZipReader& archive, const NameSet& names,
                                                                  const std::string& source,
                                                                  const OfficeOptions& options) {
  // The key is the relationship file's name and says nothing of the archive, so a cache must not
  // be shared between packages.
  const std::string rels = OoxmlPackage::RelationshipPart(source);
  if (const auto it = links_.find(rels); it != links_.end()) return it->second;
  std::vector<Link> links;
  if (names.contains(rels)) {
    const auto part = OoxmlPackage::ReadXml(archive, rels, options.max_unit_bytes);
    ForEachDescendant(part->document, [&](pugi::xml_node element) {
      if (!Is(element, ns::kPackageRelationships, "Relationship")) return;
      const pugi::xml_attribute target = PlainAttribute(element, "Target");
      if (!target || AttrValue(element, "TargetMode") == "External") return;
      links.push_back(Link{std::string(AttrValue(element, "Type")), target.value()});
    });
  }
  // An empty list is stored as well, so a part without relationships is not looked up again.
  // Targets stay as written and are resolved by RelatedParts.
  return links_.emplace(rels, std::move(links)).first->second;
}

PartList OoxmlPackage::RelatedParts(const ZipReader& archive, const NameSet& names, const PartList& sources,
                                    std::string_view type_suffix, const OfficeOptions& options) {
  // A cache for this one call. Callers that follow several relationship types from the same
  // sources pass their own, so that each file is parsed once.
  RelationshipCache cache;
  return RelatedParts(archive, names, sources, type_suffix, options, cache);
}

PartList OoxmlPackage::RelatedParts(const ZipReader& archive, const NameSet& names, const PartList& sources,
                                    std::string_view type_suffix, const OfficeOptions& options,
                                    RelationshipCache& cache) {
  PartList result;
  std::unordered_set<std::string> seen;
  for (const std::string& source : sources) {
    for (const RelationshipCache::Link& link : cache.Of(archive, names, source, options)) {
      // Relationship types are long URIs whose beginnings differ between the transitional and
      // strict forms of OOXML, while the last segment is shared. The suffix includes its slash, so
      // "/chart" does not match a type that merely ends in those letters.
      if (!EndsWith(link.type, type_suffix)) continue;
      std::string resolved = ResolveTarget(source, link.target);
      // Keeps the order of first discovery and lists a shared part once, as when twenty slides use
      // the same layout.
      if (names.contains(resolved) && seen.insert(resolved).second) result.push_back(std::move(resolved));
    }
  }
  return result;
}

// Joins all digits of the file stem into one number: "ppt/slides/slide12.xml" gives 12. A stem
// without digits, or a number beyond 32 bits signed, gives 0 and so sorts first.
std::int32_t OoxmlPackage::SlideNumber(std::string_view part) {
  const std::string stem = FileStem(part);
  std::int64_t value = 0;
  bool any = false;
  for (const char c : stem) {
    if (c < '0' || c > '9') continue;
    any = true;
    value = value * 10 + (c - '0');
    // Checked after every digit, so value is at most 2,147,483,647 before the next multiplication
    // and cannot overflow its 64 bits.
    if (value > std::numeric_limits<std::int32_t>::max()) return 0;
  }
  return any ? static_cast<std::int32_t>(value) : 0;
}

PartList OoxmlPackage::MatchingParts(const NameSet& names, std::string_view prefix, bool numeric_order) {
  PartList result;
  for (const std::string& name : names) {
    if (StartsWith(name, prefix) && name.size() > 3 && EndsWith(name, ".xml") &&
        name.find("/_rels/") == std::string::npos) {
      result.push_back(name);
    }
  }
  if (numeric_order) {
    std::sort(result.begin(), result.end(), [](const std::string& a, const std::string& b) {
      const auto na = SlideNumber(a);
      const auto nb = SlideNumber(b);
      // By number slide2 comes before slide10, which plain text order would reverse. The name
      // breaks ties, so the result does not depend on the order in which the set yields its names.
      return na != nb ? na < nb : a < b;
    });
  } else {
    std::sort(result.begin(), result.end());
  }
  return result;
}

// Appends in order and leaves a part already listed at its first place, so the order of the calls
// sets the reading order.
void OoxmlPackage::AddDistinct(PartList& list, const PartList& more) {
  for (const std::string& name : more) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
  }
}

PartList OoxmlPackage::DocxParts(const NameSet& names, const OfficeOptions& options) {
  // The main document always comes first and is not checked against names; if it is absent,
  // ReadBytes reports it as missing.
  PartList parts{"word/document.xml"};
  if (options.include_headers_footers) {
    PartList headers;
    for (const std::string& name : names) {
      if ((StartsWith(name, "word/header") || StartsWith(name, "word/footer")) && EndsWith(name, ".xml")) {
        headers.push_back(name);
      }
    }
    // Plain text order puts footers before headers and header10 before header2. Sorting is needed
    // for a stable list, since the name set has no useful order.
    std::sort(headers.begin(), headers.end());
    AddDistinct(parts, headers);
  }
  if (options.include_comments && names.contains("word/comments.xml")) AddDistinct(parts, {"word/comments.xml"});
  if (names.contains("word/footnotes.xml")) AddDistinct(parts, {"word/footnotes.xml"});
  if (names.contains("word/endnotes.xml")) AddDistinct(parts, {"word/endnotes.xml"});
  return parts;
}

// A slide is hidden when its root carries show with a false value. A missing or blank attribute
// means visible, which is the default.
bool OoxmlPackage::IsHiddenRoot(const pugi::xml_document& document) {
  const pugi::xml_attribute show = PlainAttribute(document.document_element(), "show");
  if (!show) return false;
  std::string_view value = show.value();
  const auto first = value.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return false;
  // Trims both ends: for " false " first is 1 and the last kept character is at 5, so 5 characters
  // remain.
  value = value.substr(first, value.find_last_not_of(" \t\r\n\v\f") - first + 1);
  return value == "0" || EqualsIgnoreAsciiCase(value, "false") || EqualsIgnoreAsciiCase(value, "off") ||
         EqualsIgnoreAsciiCase(value, "no");
}

// Gives the slides in the order of the presentation's slide list, which need not follow the
// numbers in the file names. An empty result tells PptxParts to fall back on those names.
PartList OoxmlPackage::PresentationSlideParts(const ZipReader& archive, const NameSet& names,
                                              const OfficeOptions& options) {
  PartList slides;
  if (!names.contains("ppt/presentation.xml") || !names.contains("ppt/_rels/presentation.xml.rels")) return slides;
  const auto map = Relationships(archive, "ppt/presentation.xml", names, options);
  const auto presentation = ReadXml(archive, "ppt/presentation.xml", options.max_unit_bytes);
  ForEachDescendant(presentation->document, [&](pugi::xml_node element) {
    if (!Is(element, ns::kPresentation, "sldId")) return;
    // A slide reference also has a plain id that is no relationship, so the attribute is found by
    // namespace, whatever prefix the file binds to it.
    const pugi::xml_attribute id = NamespacedAttribute(element, ns::kRelationshipRef, "id");
    if (!id) return;
    if (const auto it = map.find(id.value()); it != map.end()) AddDistinct(slides, {it->second});
  });
  return slides;
}

// Parses each slide in full to read its root, so it costs one XML load per slide.
PartList OoxmlPackage::VisibleSlides(const ZipReader& archive, const PartList& slides,
                                     const OfficeOptions& options) {
  PartList visible;
  for (const std::string& slide : slides) {
    if (!IsHiddenRoot(ReadXml(archive, slide, options.max_unit_bytes)->document)) visible.push_back(slide);
  }
  return visible;
}

// Works in two stages: first it finds slides, notes, layouts and masters, each from the group
// before it, then it adds those the options ask for. With hidden slides included, several groups
// come from part names; without them, from links of visible slides, so content used by hidden
// slides alone stays out.
PartList OoxmlPackage::PptxParts(const ZipReader& archive, const NameSet& names, const OfficeOptions& options) {
  const bool hidden = options.include_hidden_slides;
  RelationshipCache cache;
  PartList slides = PresentationSlideParts(archive, names, options);
  // The fallback precedes the visibility filter on purpose of order: a deck whose slides are all
  // hidden ends with an empty list and does not fall back to every slide file.
  if (slides.empty()) slides = MatchingParts(names, "ppt/slides/slide", true);
  if (!hidden) slides = VisibleSlides(archive, slides, options);
  const PartList notes = hidden ? MatchingParts(names, "ppt/notesSlides/notesSlide", true)
                                : RelatedParts(archive, names, slides, "/notesSlide", options, cache);
  PartList layouts = RelatedParts(archive, names, slides, "/slideLayout", options, cache);
  // Falling back on names is limited to the hidden case. Otherwise an empty list means that no
  // visible slide leads to a layout, and matching by name would bring in unrelated ones.
  if (layouts.empty() && hidden) layouts = MatchingParts(names, "ppt/slideLayouts/slideLayout", false);
  PartList masters = RelatedParts(archive, names, layouts, "/slideMaster", options, cache);
  if (masters.empty() && hidden) masters = MatchingParts(names, "ppt/slideMasters/slideMaster", false);
  PartList notes_masters = RelatedParts(archive, names, notes, "/notesMaster", options, cache);
  if (notes_masters.empty() && hidden) notes_masters = MatchingParts(names, "ppt/notesMasters/notesMaster", false);

  const bool alt = options.include_alt_text;
  const bool master_layout = options.include_master_layout_content;
  PartList parts;
  // Alt text can sit on shapes in any of these groups, so asking for it brings in slides, notes,
  // layouts and masters even when their own options are off.
  if (options.include_slides || alt) AddDistinct(parts, slides);
  if ((options.include_speaker_notes && options.include_notes) || alt) AddDistinct(parts, notes);
  if ((options.include_slide_layouts && master_layout) || alt) AddDistinct(parts, layouts);
  if ((options.include_slide_masters && master_layout) || alt) AddDistinct(parts, masters);
  if (options.include_notes_masters || alt) AddDistinct(parts, notes_masters);
  if (options.include_handout_masters || alt) {
    AddDistinct(parts, MatchingParts(names, "ppt/handoutMasters/handoutMaster", false));
  }
  if (options.include_comments) {
    AddDistinct(parts, hidden ? MatchingParts(names, "ppt/comments/comment", false)
                              : RelatedParts(archive, names, slides, "/comments", options, cache));
  }
  if (options.include_charts) {
    // Numeric order applies to the name search; the linked variant keeps the order in which the
    // visible slides refer to their charts.
    AddDistinct(parts, hidden ? MatchingParts(names, "ppt/charts/chart", true)
                              : RelatedParts(archive, names, slides, "/chart", options, cache));
  }
  if (options.include_diagrams) {
    AddDistinct(parts, hidden ? MatchingParts(names, "ppt/diagrams/data", true)
                              : RelatedParts(archive, names, slides, "/diagramData", options, cache));
  }
  if (options.include_document_metadata) {
    // Metadata parts are found by name and do not depend on which slides are visible.
    AddDistinct(parts, MatchingParts(names, "docProps/core", false));
    AddDistinct(parts, MatchingParts(names, "docProps/custom", false));
  }
  return parts;
}

}  // namespace varno_office::packaging
