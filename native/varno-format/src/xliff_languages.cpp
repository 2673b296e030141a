#include "varno/xliff_languages.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "varno/inline_codes.hpp"
#include "varno/input_file.hpp"
#include "varno/xml_reader.hpp"
#include "varno/xml_text.hpp"

namespace varno {

namespace {

constexpr std::size_t kReadChunk = 1'048'576;

// Encodings in which every byte of markup is the ASCII byte it reads as, and
// a language of ASCII letters is written as the same bytes: the scan reads
// their bytes as they stand. The others are left to the reader.
constexpr std::array<std::string_view, 10> kAsciiBased = {
    "utf-8", "utf8", "us-ascii", "ascii", "iso-8859-1", "iso_8859-1", "latin1", "latin-1", "windows-1252", "cp1252"};

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view local_part(std::string_view name) noexcept {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool equals_ascii_folded(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The attributes of a tag, as written between its name and its end.
class TagAttributes {
 public:
  explicit TagAttributes(std::string_view text) noexcept : text_(text) {}

  // Whether the attributes are written as name="value" pairs; `found` is
  // the value of the one named exactly `name`, unset when absent.
  bool find(std::string_view name, std::optional<std::string_view>& found) const noexcept {
    found.reset();
    std::size_t i = 0;
    const std::size_t n = text_.size();
    while (true) {
      while (i < n && is_space(text_[i])) ++i;
      if (i == n) return true;
      const std::size_t name_start = i;
      while (i < n && !is_space(text_[i]) && text_[i] != '=') ++i;
      const std::string_view attribute = text_.substr(name_start, i - name_start);
      while (i < n && is_space(text_[i])) ++i;
      if (i == n || text_[i] != '=') return false;
      ++i;
      while (i < n && is_space(text_[i])) ++i;
      if (i == n || (text_[i] != '"' && text_[i] != '\'')) return false;
      const char quote = text_[i];
      const std::size_t close = text_.find(quote, i + 1);
      if (close == std::string_view::npos) return false;
      if (attribute == name) found = text_.substr(i + 1, close - i - 1);
      i = close + 1;
    }
  }

 private:
  std::string_view text_;
};

// A language as the reader would get it from the parser: only one written
// in plain ASCII, without references or white space to resolve, is taken.
bool plain_value(std::string_view value) noexcept {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || c == '&' || c == '<' || c == '\t' || c == '\n' || c == '\r') return false;
  }
  return true;
}

class LanguageScan {
 public:
  enum class Step { More, Done, Decline };

  DocumentHeader header;

  // Scans the complete markup of `data` (the bytes held back last time,
  // then the next ones); `consumed` is where an unfinished piece of markup
  // begins, from which the next call starts again.
  Step feed(std::string_view data, bool last, std::size_t& consumed) {
    const Step step = scan(data, last, consumed);
    base_ += consumed;
    return step;
  }

 private:
  Step scan(std::string_view data, bool last, std::size_t& consumed) {
    consumed = 0;
    std::size_t p = 0;
    if (!started_) {
      if (data.size() < 4 && !last) return Step::More;
      if (data.starts_with("\xEF\xBB\xBF")) {
        p = 3;
      } else if (data.size() >= 2 && (data[0] == '\0' || data[1] == '\0' || static_cast<unsigned char>(data[0]) >= 0x80)) {
        // UTF-16 or UTF-32, with or without a byte order mark.
        return Step::Decline;
      }
      started_ = true;
      document_start_ = p;
    }
    const char* const bytes = data.data();
    const std::size_t n = data.size();
    while (true) {
      const void* found = p < n ? std::memchr(bytes + p, '<', n - p) : nullptr;
      if (found == nullptr) {
        consumed = n;
        return last ? Step::Decline : Step::More;
      }
      p = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
      const std::string_view rest = data.substr(p);
      const bool first = first_markup_;
      first_markup_ = false;
      std::size_t end = std::string_view::npos;
      Step step = Step::More;
      if (rest.size() < 2) {
        // Unfinished below.
      } else if (rest[1] == '!') {
        if (rest.starts_with("<!--")) {
          const auto close = data.find("-->", p + 4);
          if (close != std::string_view::npos) end = close + 3;
        } else if (rest.starts_with("<![CDATA[")) {
          const auto close = data.find("]]>", p + 9);
          if (close != std::string_view::npos) end = close + 3;
        } else if (rest.size() >= 9 || last) {
          // A document type declaration, or markup the parser refuses.
          return Step::Decline;
        }
      } else if (rest[1] == '?') {
        const auto close = data.find("?>", p + 2);
        if (close != std::string_view::npos) {
          end = close + 2;
          step = processing_instruction(data.substr(p + 2, close - p - 2), first && base_ + p == document_start_);
        }
      } else if (rest[1] == '/') {
        const auto close = data.find('>', p + 2);
        if (close != std::string_view::npos) {
          end = close + 1;
          step = end_tag(data.substr(p + 2, close - p - 2));
        }
      } else {
        const std::size_t close = start_tag_end(data, p + 1);
        if (close != std::string_view::npos) {
          end = close + 1;
          step = start_tag(data.substr(p + 1, close - p - 1));
        }
      }
      if (end == std::string_view::npos) {
        if (last) return Step::Decline;
        first_markup_ = first;
        consumed = p;
        return Step::More;
      }
      if (step != Step::More) return step;
      p = end;
    }
  }

  // The '>' that ends the start tag whose name begins at `from`, past the
  // attribute values (which may hold '>'); npos when not in `data` yet.
  static std::size_t start_tag_end(std::string_view data, std::size_t from) noexcept {
    std::size_t i = from;
    while (true) {
      i = data.find_first_of("\"'>", i);
      if (i == std::string_view::npos) return i;
      if (data[i] == '>') return i;
      const std::size_t close = data.find(data[i], i + 1);
      if (close == std::string_view::npos) return close;
      i = close + 1;
    }
  }

  // The XML declaration names the encoding; any other processing
  // instruction says nothing of languages.
  Step processing_instruction(std::string_view body, bool at_start) {
    std::size_t name_end = 0;
    while (name_end < body.size() && !is_space(body[name_end])) ++name_end;
    const std::string_view target = body.substr(0, name_end);
    if (!equals_ascii_folded(target, "xml")) return Step::More;
    if (!at_start || target != "xml") return Step::Decline;
    std::optional<std::string_view> encoding;
    if (!TagAttributes(body.substr(name_end)).find("encoding", encoding)) return Step::Decline;
    if (!encoding) return Step::More;
    for (const std::string_view known : kAsciiBased) {
      if (equals_ascii_folded(*encoding, known)) return Step::More;
    }
    return Step::Decline;
  }

  Step end_tag(std::string_view body) {
    std::size_t name_end = 0;
    while (name_end < body.size() && !is_space(body[name_end])) ++name_end;
    if (depth_ == 0) return Step::Decline;
    --depth_;
    if (in_unit_ && local_part(body.substr(0, name_end)) == unit_element()) in_unit_ = false;
    return depth_ == 0 ? Step::Done : Step::More;
  }

  Step start_tag(std::string_view body) {
    const bool empty = !body.empty() && body.back() == '/';
    if (empty) body.remove_suffix(1);
    std::size_t name_end = 0;
    while (name_end < body.size() && !is_space(body[name_end])) ++name_end;
    if (name_end == 0) return Step::Decline;
    const std::string_view local = local_part(body.substr(0, name_end));
    const TagAttributes attributes(body.substr(name_end));
    if (depth_ >= kMaxDocumentDepth) return Step::Decline;
    if (!root_seen_) {
      if (local != "xliff") return Step::Decline;
      root_seen_ = true;
      std::optional<std::string_view> version;
      if (!attributes.find("version", version)) return Step::Decline;
      // As the reader tells the versions apart: no version is 1.2.
      xliff2_ = version && (version->empty() || version->front() != '1');
      if (xliff2_) {
        std::optional<std::string_view> target;
        if (!attributes.find("trgLang", target)) return Step::Decline;
        if (target) {
          if (!plain_value(*target)) return Step::Decline;
          add_target_locale(header, *target);
        }
      }
    } else if (in_unit_) {
      // An empty unit element inside a unit ends it, as its end tag would.
      if (empty && local == unit_element()) in_unit_ = false;
    } else if (local == unit_element()) {
      in_unit_ = !empty;
    } else if (local == "file") {
      std::optional<std::string_view> target;
      if (!attributes.find("target-language", target)) return Step::Decline;
      // An empty `target-language` names no language, as an absent one.
      if (target && !target->empty()) {
        if (!plain_value(*target)) return Step::Decline;
        add_normalized_target_locale(header, normalize_locale_tag(*target));
      }
    }
    if (!empty) ++depth_;
    // An empty root element is the whole document.
    return depth_ == 0 ? Step::Done : Step::More;
  }

  std::string_view unit_element() const noexcept { return xliff2_ ? "segment" : "trans-unit"; }

  bool started_ = false;
  bool first_markup_ = true;
  // Offsets in the file: of the bytes fed next, and of the document after
  // its byte order mark.
  std::size_t base_ = 0;
  std::size_t document_start_ = 0;
  bool root_seen_ = false;
  bool xliff2_ = false;
  bool in_unit_ = false;
  std::size_t depth_ = 0;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { ::close(fd_); }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<DocumentHeader> scan_xliff_target_languages(const std::string& path) {
  auto opened = open_input_file(path);
  if (!opened.ok()) return std::nullopt;
  const Descriptor fd(opened.value());
  LanguageScan scan;
  std::string buffer;
  while (true) {
    const std::size_t held = buffer.size();
    // Markup left unfinished is read again with the next bytes: reading as
    // many again as are held keeps a long tag's cost linear.
    const std::size_t want = std::max(kReadChunk, held);
    buffer.resize(held + want);
    ssize_t got = 0;
    do {
      got = ::read(fd.get(), buffer.data() + held, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    buffer.resize(held + static_cast<std::size_t>(got));
    std::size_t consumed = 0;
    const auto step = scan.feed(buffer, got == 0, consumed);
    if (step == LanguageScan::Step::Done) return std::move(scan.header);
    if (step == LanguageScan::Step::Decline || got == 0) return std::nullopt;
    buffer.erase(0, consumed);
    // A token past the parser's bound is the reader's to refuse.
    if (buffer.size() > XmlPullReader::kTokenLimit) return std::nullopt;
  }
}

}  // namespace varno
