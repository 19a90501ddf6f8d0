// The dictionary of `$` identifiers that travels with every output, its
// resolution, and the handle through which plugins register texts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace plovarine::core::dictionary_manager {
class DictionaryManager;
}

namespace plovarine::core::dictionary_engine {

using StrMap = std::unordered_map<std::string, std::string>;

struct Dictionary {
  StrMap paths;        // "$P{n}"  -> path
  StrMap packages;     // "$PK{n}" -> package
  StrMap macros;       // "$M{n}"  -> repeated text
  StrMap files;        // always empty
  StrMap directories;  // "$D{n}"  -> shared directory
  StrMap flags;        // "$C{n}"  -> compile command
  std::unordered_map<std::string, StrMap> custom;  // always empty
  StrMap aliases;      // always empty

  static Dictionary new_() { return Dictionary{}; }

  // One identifier's value, not expanded further.
  std::optional<std::string> resolve_one_level(std::string_view token) const;
  // The same without a copy: the stored value, or null.
  const std::string* find_value(std::string_view token) const;
  // One identifier's fully expanded value.
  std::optional<std::string> resolve(std::string_view token) const;
  // The text with every identifier expanded, or the text itself.
  std::string resolve_or_self(std::string_view text) const;
  // Every known identifier expanded, repeatedly, at most 10 passes.
  std::string resolve_recursive(std::string_view text) const;
  // The same with an explicit bound on the result's size: where expanding
  // further would pass it, the rest of the text is kept as it stands.
  std::string resolve_recursive(std::string_view text, std::size_t max_output) const;
  // The AI reading: noise macros dropped and counted, "$D" kept.
  std::string resolve_for_ai(std::string_view text) const;
  std::string resolve_for_ai(std::string_view text, std::size_t max_output) const;

  bool operator==(const Dictionary&) const = default;
};

// The bound on what resolving a text of `input_len` bytes may produce: the
// larger of 64 MiB and 64 times the input. A crafted dictionary (a macro that
// repeats its own identifier) would otherwise grow geometrically per pass.
std::size_t expansion_cap(std::size_t input_len);

// End of the identifier token that starts with the "$" at `dollar`: the
// longest run of Unicode letters, digits or "_" after it. Resolution looks up
// exactly these tokens.
std::size_t identifier_token_end(std::string_view text, std::size_t dollar);

// True when the lower-cased text mentions an error, failure, exception or warning.
bool is_semantic_macro(std::string_view text);

enum class DictErrorKind {
  TokenConflict,
  TypeNotRegistered,
  Serialization,
  Io,
  EntryNotFound,
  TypeNotFound,
};

struct DictError {
  DictErrorKind kind;
  std::string detail;
  std::string to_string() const;
};

// A cheap handle on the call's (optional) dictionary manager. Without a
// manager every operation returns its input unchanged.
class DictionaryEngine {
 public:
  DictionaryEngine() = default;
  static DictionaryEngine with_manager(std::shared_ptr<dictionary_manager::DictionaryManager> manager) {
    DictionaryEngine e;
    e.manager_ = std::move(manager);
    return e;
  }
  const std::shared_ptr<dictionary_manager::DictionaryManager>& manager() const { return manager_; }

  std::string add_package(std::string_view text) const;
  std::string add_macro(std::string_view text) const;
  std::string add_path_layered(std::string_view path) const;
  std::string skeletonize_path(std::string_view token) const;

 private:
  std::shared_ptr<dictionary_manager::DictionaryManager> manager_;
};

// A file path as its directory's "$P" identifier, the path's own last
// separator and the file name.
std::string to_readable_path_token(dictionary_manager::DictionaryManager& manager, std::string_view path);

}  // namespace plovarine::core::dictionary_engine
