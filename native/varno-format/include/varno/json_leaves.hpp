#pragma once

// The string leaves of a JSON i18n file, read natively: every member of an
// object whose value is a string, at any depth of nested objects, with the
// member names that lead to it, in file order. Arrays, numbers and literals
// are leaves of nothing, but their syntax is checked all the same.
//
// The reader takes exactly the files the package's own JSON stream reader
// takes, and gives the same leaves; where that reader would fail, or where
// a text could not be held as UTF-8 (an escaped half of a surrogate pair),
// this one declines instead: it stops, tells why, and leaves the file to
// that reader, which gives the exact error or the literal text. It also
// declines what it has no need to mirror exactly: whitespace outside ASCII
// between tokens, nesting past 200 levels, a string of 60 MiB or more.
//
// The file is read forward in chunks; memory holds a chunk, the open path
// and the leaf at hand.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "varno/forward_bytes.hpp"

namespace varno {

// One top-level member of interest to the search for locale roots: its
// decoded name and whether its value is an object. Only names that could be
// a language tag are listed (see `json_top_level_members`).
struct JsonTopMember {
  std::string name;
  bool is_object = false;
};

// A top-level member chosen for a walk: its name, its occurrence among the
// top-level members of that name (from 1), and the scope its leaves carry.
struct JsonSelectedMember {
  std::string name;
  std::uint64_t occurrence = 0;
  std::size_t scope = 0;
};

class JsonLeafReader {
 public:
  enum class Step { Leaf, End, Declined };

  // Walks the whole file from its root object (every leaf in scope 0), or,
  // with `selected` given, only the values of the chosen top-level members,
  // each with its own scope and paths that start inside it.
  JsonLeafReader(std::string path, std::vector<JsonSelectedMember> selected, bool whole_file);
  JsonLeafReader(const JsonLeafReader&) = delete;
  JsonLeafReader& operator=(const JsonLeafReader&) = delete;

  // The next leaf: its path and text stay valid until the next call.
  Step next();
  const std::vector<std::string>& path() const noexcept { return path_; }
  std::string& text() noexcept { return text_; }
  std::size_t scope() const noexcept { return scope_; }
  // Why the reader declined.
  const std::string& declined() const noexcept { return declined_; }

  // The top-level members whose names could be language tags (ASCII letters,
  // digits, "-" and "_" around a leading run of two or three letters, or any
  // name holding a character beyond ASCII), in file order, the whole file
  // read and checked; false, with the reason in `declined`, where the reader
  // declines the file.
  static bool top_level_members(const std::string& path, std::vector<JsonTopMember>& out, std::string& declined);

 private:
  enum class Frame : std::uint8_t { First, Next };

  bool decline(std::string reason);
  // Declines at the character `c` where `reason` was expected.
  bool unexpected(int c, std::string reason);
  bool open();
  int skip_space();
  // The character after any space, taken (-1 at the end of the file).
  int take_token();
  bool read_string(std::string& out);
  bool skip_value(std::size_t depth);
  bool skip_number();
  bool skip_literal(std::string_view word);
  bool after_scalar();
  bool expect(char wanted);
  bool finish();
  // A member of an object being walked: false with the step decided in `step`.
  bool member(Step& step);
  bool top_member(Step& step);
  const JsonSelectedMember* selection(const std::string& name);

  std::string file_path_;
  std::vector<JsonSelectedMember> selected_;
  bool whole_file_;
  ForwardBytes input_;
  bool started_ = false;
  bool done_ = false;
  // The objects being walked, innermost last; path_ holds one name per open
  // object below the walk's start, then the member at hand.
  std::vector<Frame> frames_;
  std::size_t base_depth_ = 0;  // nesting of the walk's start within the file
  std::vector<std::string> path_;
  std::string text_;
  std::string scratch_;
  std::size_t scope_ = 0;
  // In a selected walk: the top level's state and the count of each
  // selected name met so far.
  Frame top_ = Frame::First;
  bool in_root_ = false;
  std::vector<std::uint64_t> seen_;
  std::string declined_;
};

}  // namespace varno
