#pragma once

// The units of a JSON i18n file, made natively from its leaves: each leaf's
// unit id (its path joined with ".", made unique by "#" and a number), its
// texts, and the target texts that target files or the file's other locale
// roots hold under the same id. The reading plan (which file, which roots,
// which target files and locales) is the package's extractor's; this only
// carries it out. Where the leaf reader declines, or the target texts would
// outgrow their memory budget, the reader declines too.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "varno/json_leaves.hpp"
#include "varno/unit.hpp"
#include "varno/unit_id_registry.hpp"

namespace varno {

struct JsonI18nPlan {
  std::string source_path;
  // A multilingual file's source root (its scope unused); none: the whole file.
  std::optional<JsonSelectedMember> source_root;
  // One pass over a target file: the whole file as the locale `locale`, or
  // the chosen roots, each with its locale's place in `locales` as scope.
  struct TargetPass {
    std::string path;
    bool whole_file = true;
    std::size_t locale = 0;
    std::vector<JsonSelectedMember> roots;
  };
  std::vector<TargetPass> target_passes;
  // The target locales in the order the units visit them.
  std::vector<std::string> locales;
  // The single target's locale; none: every non-empty locale is a target.
  std::optional<std::string> single_target;
  // The bytes of target texts and keys held before the reader declines.
  std::size_t target_budget = std::size_t{256} * 1024 * 1024;
};

struct JsonI18nUnit {
  std::string id;
  // The bytes of the "#" suffix that made the id unique (0 without one):
  // the id without them is the path joined with ".".
  std::size_t suffix_bytes = 0;
  // The "json_path" text, given only where the id cannot spell the path
  // (a member name holds a ".").
  std::optional<std::string> json_path;
  InterchangeUnit unit;
};

class JsonI18nUnitReader {
 public:
  enum class Step { Units, End, Declined };

  explicit JsonI18nUnitReader(JsonI18nPlan plan);

  // Up to `count` more units appended to `out`; End once there are none,
  // Declined (with the units before the fault already given) where the
  // reader stops short.
  Step read(std::size_t count, std::vector<JsonI18nUnit>& out);
  const std::string& declined() const noexcept { return declined_; }

 private:
  Step decline(std::string reason);
  bool load_targets();
  bool load_pass(const JsonI18nPlan::TargetPass& pass);
  void make_unit(JsonI18nUnit& made, std::string&& key, const std::vector<std::string>& path, std::string&& text);

  JsonI18nPlan plan_;
  bool started_ = false;
  std::unique_ptr<JsonLeafReader> leaves_;
  UnitIdRegistry source_ids_;
  // Target texts by locale place and unique key (the place as the key's
  // first four bytes).
  std::unordered_map<std::string, std::string> targets_;
  std::size_t target_bytes_ = 0;
  std::string lookup_;
  std::string declined_;
};

// The "json_path" text of a path: a JSON array of the names, as the
// interpreter's JSON encoder writes it with ASCII kept as it is and its
// default separators.
std::string json_path_text(const std::vector<std::string>& path);
// The same for the names of `joined` split at ".".
std::string json_path_text_of_joined(std::string_view joined);

}  // namespace varno
