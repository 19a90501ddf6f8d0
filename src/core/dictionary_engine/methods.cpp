#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::dictionary_engine {

namespace {

namespace unicode = utils::unicode;

constexpr int kMaxPasses = 10;

constexpr std::array<std::string_view, 4> kSemanticWords = {"error", "fail", "exception", "warning"};

// Expansion cap. A dictionary read from untrusted JSON can hold a macro
// whose value repeats its own identifier many times; ten passes of that grow
// geometrically. Resolution therefore never produces more than the larger of
// 64 MiB and 64 times the text being resolved; a pass that would go past the
// cap stops replacing and keeps the rest of its text as it stands.
constexpr std::size_t kCapFloor = std::size_t{64} << 20;
constexpr std::size_t kCapFactor = 64;

}  // namespace

std::size_t expansion_cap(std::size_t input_len) {
  if (input_len > std::numeric_limits<std::size_t>::max() / kCapFactor) return std::numeric_limits<std::size_t>::max();
  return std::max(kCapFloor, input_len * kCapFactor);
}

std::size_t identifier_token_end(std::string_view text, std::size_t dollar) {
  std::size_t pos = dollar + 1;
  std::size_t len = 0;
  while (pos < text.size() && unicode::is_ident_char_at(text, pos, len)) pos += len;
  return pos;
}

namespace {

const std::string* find_in(const StrMap& map, std::string_view token) {
  auto it = map.find(std::string(token));
  return it == map.end() ? nullptr : &it->second;
}

// The stored value of one identifier, without copying it.
const std::string* find_one_level(const Dictionary& dict, std::string_view token) {
  if (token.size() < 2 || token[0] != '$') return nullptr;
  if (token.starts_with("$PK")) return find_in(dict.packages, token);
  switch (token[1]) {
    case 'P':
      return find_in(dict.paths, token);
    case 'D':
      return find_in(dict.directories, token);
    case 'M':
      return find_in(dict.macros, token);
    case 'C':
      return find_in(dict.flags, token);
    default:
      return nullptr;
  }
}

// What a pass writes in place of one token.
struct Replacement {
  const std::string* value = nullptr;  // written when set
  bool drop = false;                   // write nothing (a skipped noise macro)
  bool changed() const { return value != nullptr || drop; }
};

// Runs up to ten resolution passes; `choose` decides per token. The result
// never exceeds the expansion cap (see above).
template <class Choose>
std::string resolve_passes(std::string_view text, std::size_t cap, Choose&& choose) {
  std::string current(text);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (current.find('$') == std::string::npos) return current;
    std::string out;
    out.reserve(current.size());
    bool changed = false;
    bool capped = false;
    std::size_t pos = 0;
    while (pos < current.size()) {
      const std::size_t dollar = current.find('$', pos);
      if (dollar == std::string::npos) {
        out.append(current, pos, std::string::npos);
        break;
      }
      out.append(current, pos, dollar - pos);
      const std::size_t end = identifier_token_end(current, dollar);
      const std::string_view token = std::string_view(current).substr(dollar, end - dollar);
      const Replacement r = choose(token);
      if (r.value != nullptr && out.size() + r.value->size() + (current.size() - end) > cap) {
        out.append(current, dollar, std::string::npos);
        capped = true;
        break;
      }
      if (r.value != nullptr) {
        out += *r.value;
      } else if (!r.drop) {
        out += token;
      }
      changed = changed || r.changed();
      pos = end;
    }
    if (!changed) return current;
    current = std::move(out);
    if (capped) break;
  }
  return current;
}

}  // namespace

std::optional<std::string> Dictionary::resolve_one_level(std::string_view token) const {
  if (const std::string* v = find_one_level(*this, token)) return *v;
  return std::nullopt;
}

const std::string* Dictionary::find_value(std::string_view token) const { return find_one_level(*this, token); }

std::optional<std::string> Dictionary::resolve(std::string_view token) const {
  const std::string* v = find_one_level(*this, token);
  if (v == nullptr) return std::nullopt;
  if (v->find('$') == std::string::npos) return *v;
  return resolve_recursive(*v);
}

std::string Dictionary::resolve_or_self(std::string_view text) const {
  if (text.find('$') != std::string_view::npos) return resolve_recursive(text);
  return std::string(text);
}

std::string Dictionary::resolve_recursive(std::string_view text) const {
  return resolve_recursive(text, expansion_cap(text.size()));
}

std::string Dictionary::resolve_recursive(std::string_view text, std::size_t max_output) const {
  return resolve_passes(text, max_output, [this](std::string_view token) { return Replacement{find_one_level(*this, token)}; });
}

std::string Dictionary::resolve_for_ai(std::string_view text) const {
  return resolve_for_ai(text, expansion_cap(text.size()));
}

std::string Dictionary::resolve_for_ai(std::string_view text, std::size_t max_output) const {
  std::int32_t skipped = 0;
  // A macro's class is decided once per call: a value may be met many times.
  std::unordered_map<const std::string*, bool> semantic;
  auto is_semantic = [&semantic](const std::string* value) {
    auto [it, fresh] = semantic.try_emplace(value, false);
    if (fresh) it->second = is_semantic_macro(*value);
    return it->second;
  };
  std::string out = resolve_passes(text, max_output, [&](std::string_view token) -> Replacement {
    if (token.size() < 2) return {};
    if (token.starts_with("$M")) {
      const std::string* v = find_in(macros, token);
      if (v == nullptr) return {};
      if (is_semantic(v)) return {v};
      ++skipped;
      return {nullptr, true};
    }
    if (token.starts_with("$PK") || token.starts_with("$C")) return {find_one_level(*this, token)};
    if (token.starts_with("$P")) return {find_in(paths, token)};
    return {};
  });
  if (skipped > 0) out += fmt::format("\n... [Plovarine AI Mode: Skipped {} noise events] ...\n", skipped);
  return out;
}

bool is_semantic_macro(std::string_view text) {
  const std::string lower = unicode::to_lower(text);
  return std::any_of(kSemanticWords.begin(), kSemanticWords.end(),
                     [&lower](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::string DictError::to_string() const {
  switch (kind) {
    case DictErrorKind::TokenConflict:
      return fmt::format("E_DICT_TOKEN_CONFLICT:{}", detail);
    case DictErrorKind::TypeNotRegistered:
      return fmt::format("E_DICT_TYPE_NOT_REGISTERED:{}", detail);
    case DictErrorKind::Serialization:
      return fmt::format("E_DICT_SERIALIZATION:{}", detail);
    case DictErrorKind::Io:
      return fmt::format("E_DICT_IO:{}", detail);
    case DictErrorKind::EntryNotFound:
      return fmt::format("E_DICT_ENTRY_NOT_FOUND:{}", detail);
    case DictErrorKind::TypeNotFound:
      return fmt::format("E_DICT_TYPE_NOT_FOUND:{}", detail);
  }
  return detail;
}

std::string DictionaryEngine::add_package(std::string_view text) const {
  if (!manager_) return std::string(text);
  return manager_->get_or_add_package(text);
}

std::string DictionaryEngine::add_macro(std::string_view text) const {
  if (!manager_) return std::string(text);
  return manager_->get_or_add_macro(text);
}

std::string DictionaryEngine::add_path_layered(std::string_view path) const {
  if (!manager_) return std::string(path);
  return to_readable_path_token(*manager_, path);
}

std::string DictionaryEngine::skeletonize_path(std::string_view token) const {
  if (!manager_ || token.size() < 2 || !token.starts_with("$P") || token.starts_with("$PK")) return std::string(token);
  const std::optional<std::string> path = manager_->path_for(token);
  if (!path) return std::string(token);
  std::string normalized = *path;
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  const std::string_view view = normalized;
  const std::size_t first_sep = view.find('/');
  const std::size_t last_sep = view.rfind('/');
  // Fewer than three parts: nothing in the middle to elide.
  if (first_sep == std::string_view::npos || first_sep == last_sep) return std::string(token);
  return fmt::format("{}/.../{}", view.substr(0, first_sep), view.substr(last_sep + 1));
}

std::string to_readable_path_token(dictionary_manager::DictionaryManager& manager, std::string_view path) {
  if (path.empty()) return std::string();
  if (path.front() == '$') return std::string(path);
  if (path.back() == '/' || path.back() == '\\') return manager.get_or_add_path(path);
  const std::size_t sep = path.find_last_of("/\\");
  if (sep == std::string_view::npos || sep == 0) return manager.get_or_add_path(path);
  std::string out = manager.get_or_add_path(path.substr(0, sep));
  out += path.substr(sep);
  return out;
}

}  // namespace plovarine::core::dictionary_engine
