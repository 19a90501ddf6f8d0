#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/arena.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::dictionary_engine {

struct StrMap::Store {
  utils::arena::Arena arena;
  std::vector<utils::json_records::DecodedBytes> kept;
};

StrMap::StrMap() = default;
StrMap::StrMap(StrMap&&) noexcept = default;
StrMap& StrMap::operator=(StrMap&&) noexcept = default;

StrMap::StrMap(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  reserve(entries.size());
  for (const auto& [id, text] : entries) emplace(id, text);
}

StrMap::Slot& StrMap::Slot::operator+=(std::string_view text) {
  std::string joined(static_cast<std::string_view>(*this));
  joined += text;
  map_.insert_or_assign(id_, joined);
  return *this;
}

StrMap::Slot::operator std::string_view() const {
  const auto it = map_.find(id_);
  return it == map_.end() ? std::string_view() : it->second;
}

StrMap::StrMap(const StrMap& other) {
  reserve(other.size());
  for (const auto& [id, text] : other) put(copy_in(id), copy_in(text));
}

StrMap& StrMap::operator=(const StrMap& other) {
  if (this != &other) *this = StrMap(other);
  return *this;
}

StrMap::~StrMap() = default;

const std::string_view& StrMap::at(std::string_view id) const {
  const Node* node = find_node(id);
  if (node == nullptr) throw std::out_of_range("StrMap::at");
  return node->entry.second;
}

bool StrMap::operator==(const StrMap& other) const {
  if (size() != other.size()) return false;
  for (const auto& [id, text] : *this) {
    const Node* node = other.find_node(id);
    if (node == nullptr || node->entry.second != text) return false;
  }
  return true;
}

std::string_view StrMap::copy_in(std::string_view text) {
  if (text.empty()) return {};
  if (store_ == nullptr) store_ = std::make_unique<Store>();
  return store_->arena.copy(text);
}

void StrMap::reserve(size_type n) {
  order_.reserve(n);
  // At most half the places are taken.
  if (table_.size() < 2 * n) rebuild(n);
}

void StrMap::rebuild(std::size_t entries) {
  std::size_t size = 16;
  unsigned shift = 60;
  while (size < 2 * entries) {
    size *= 2;
    --shift;
  }
  std::vector<Place> table(size, Place{nullptr, 0});
  const std::size_t mask = size - 1;
  for (const Place& place : table_) {
    if (place.node == nullptr || !place.node->live) continue;
    std::size_t i = place.hash >> shift;
    while (table[i].node != nullptr) i = (i + 1) & mask;
    table[i] = place;
  }
  table_.swap(table);
  shift_ = shift;
  taken_ = live_;
}

StrMap::Node* StrMap::put(std::string_view id, std::string_view text, std::uint64_t hash) {
  if (2 * (taken_ + 1) > table_.size()) rebuild(std::max(live_ + 1, 2 * live_));
  if (store_ == nullptr) store_ = std::make_unique<Store>();
  Node* node = store_->arena.make<Node>(value_type(id, text), static_cast<std::uint32_t>(order_.size()), true);
  order_.push_back(node);
  const std::size_t mask = table_.size() - 1;
  std::size_t i = hash >> shift_;
  while (table_[i].node != nullptr) i = (i + 1) & mask;
  table_[i] = Place{node, hash};
  ++taken_;
  ++live_;
  return node;
}

StrMap::iterator StrMap::erase(const_iterator it) {
  Node* node = order_[it.at_];
  if (node->live) {
    node->live = false;
    --live_;
  }
  return make_iterator(it.at_ + 1);
}

StrMap::size_type StrMap::erase(std::string_view id) {
  Node* node = find_node(id);
  if (node == nullptr) return 0;
  node->live = false;
  --live_;
  return 1;
}

std::pair<StrMap::iterator, bool> StrMap::emplace(std::string_view id, std::string_view text) {
  if (const Node* node = find_node(id)) return {make_iterator(node->index), false};
  const Node* node = put(copy_in(id), copy_in(text));
  return {make_iterator(node->index), true};
}

StrMap::iterator StrMap::insert_or_assign(std::string_view id, std::string_view text) {
  // Copied first: `text` may view this map's own storage, as with a value
  // built from another entry's.
  const std::string_view kept = copy_in(text);
  if (Node* node = find_node(id)) {
    node->entry.second = kept;
    return make_iterator(node->index);
  }
  return make_iterator(put(copy_in(id), kept)->index);
}

void StrMap::keep(utils::json_records::DecodedBytes bytes) {
  if (bytes == nullptr) return;
  if (store_ == nullptr) store_ = std::make_unique<Store>();
  store_->kept.push_back(std::move(bytes));
}

void StrMap::assign_viewing(std::string_view id, std::string_view text) {
  const std::uint64_t hash = hash_(id);
  if (!table_.empty()) {
    if (const Node* node = find_hashed(id, hash)) {
      const_cast<Node*>(node)->entry.second = text;
      return;
    }
  }
  put(id, text, hash);
}

namespace {

namespace unicode = utils::unicode;

constexpr int kMaxPasses = 10;

constexpr std::array<std::string_view, 4> kSemanticWords = {"error", "fail", "exception", "warning"};

// Expansion cap. A dictionary read from untrusted JSON can hold a macro
// whose value repeats its own identifier many times; ten passes of that grow
// geometrically. Every value written draws its size from a budget of the
// larger of 64 MiB and 64 times the input; a pass whose next value does not
// fit stops replacing and keeps the rest of its text as it stands.
constexpr std::size_t kCapFloor = std::size_t{64} << 20;
constexpr std::size_t kCapFactor = 64;

thread_local ExpansionBudget* current_budget = nullptr;

}  // namespace

ExpansionBudget* ExpansionBudget::current() { return current_budget; }

ExpansionScope::ExpansionScope(ExpansionBudget& budget) : previous_(current_budget) { current_budget = &budget; }

ExpansionScope::~ExpansionScope() { current_budget = previous_; }

std::size_t expansion_cap(std::size_t input_len) {
  if (input_len > std::numeric_limits<std::size_t>::max() / kCapFactor) return std::numeric_limits<std::size_t>::max();
  return std::max(kCapFloor, input_len * kCapFactor);
}

std::size_t identifier_token_end(std::string_view text, std::size_t dollar) {
  std::size_t pos = dollar + 1;
  std::size_t len = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      // ASCII word characters, decided here without the Unicode tables.
      if (c != '_' && !(c >= '0' && c <= '9') && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) break;
      ++pos;
      continue;
    }
    if (!unicode::is_ident_char_at(text, pos, len)) break;
    pos += len;
  }
  return pos;
}

namespace {

const std::string_view* find_in(const StrMap& map, std::string_view token) {
  std::size_t place = 0;
  return map.find_placed(token, place);
}

// The stored value of one identifier, without copying it.
const std::string_view* find_one_level(const Dictionary& dict, std::string_view token) {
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
  const std::string_view* value = nullptr;  // written when set
  bool drop = false;                   // write nothing (a skipped noise macro)
  bool changed() const { return value != nullptr || drop; }
};

// Appends `value`, growing `out` at most to `limit` (the most the pass can
// write), so that doubling never reserves far past what the budget allows.
void append_within(std::string& out, std::string_view value, std::size_t limit) {
  const std::size_t need = out.size() + value.size();
  if (need > out.capacity()) out.reserve(std::max(need, std::min(out.capacity() * 2, limit)));
  out += value;
}

// From this length on, a pass first works out the exact length of what it
// will write (a second walk over the tokens), so a long text is written into
// one buffer of its final size rather than grown by doubling: for crafted
// documents this halves the memory touched.
constexpr std::size_t kSizedPassFrom = std::size_t{1} << 20;

// The length of the text a pass writes from `src`, with `remaining` bytes of
// budget, deciding each token as the pass itself will.
template <class Choose>
std::size_t pass_length(std::string_view src, std::size_t dollar, std::size_t remaining, Choose& choose) {
  std::size_t length = src.size();
  while (dollar != std::string_view::npos) {
    const std::size_t end = identifier_token_end(src, dollar);
    const Replacement r = choose(src.substr(dollar, end - dollar));
    if (r.value != nullptr) {
      if (r.value->size() > remaining) break;
      remaining -= r.value->size();
      length += r.value->size();
    }
    if (r.changed()) length -= end - dollar;
    dollar = src.find('$', end);
  }
  return length;
}

// Runs up to ten resolution passes; `choose` decides per token and must
// decide a token the same way every time. Every value written draws its
// size from `budget`; tokens dropped are counted in `dropped`. Gives nothing
// when no token was replaced or dropped. A pass copies
// only the spans between replaced tokens, and two buffers take turns, so a
// long text is neither copied when nothing in it changes nor allocated
// afresh on every pass.
template <class Choose>
std::optional<std::string> resolve_passes(std::string_view text, ExpansionBudget& budget, Choose&& choose,
                           std::int32_t* dropped = nullptr, int passes = kMaxPasses) {
  std::string current;  // the result of the last pass that changed something
  std::string out;
  std::string_view src = text;
  bool resolved = false;
  for (int pass = 0; pass < passes; ++pass) {
    std::size_t dollar = src.find('$');
    if (dollar == std::string_view::npos) break;
    const bool sized = src.size() >= kSizedPassFrom;
    const std::size_t limit =
        sized ? pass_length(src, dollar, budget.remaining(), choose) : src.size() + budget.remaining();
    out.clear();
    bool changed = false;
    bool capped = false;
    std::size_t pos = 0;  // `src` is in `out` up to here
    while (dollar != std::string_view::npos) {
      const std::size_t end = identifier_token_end(src, dollar);
      const Replacement r = choose(src.substr(dollar, end - dollar));
      if (r.changed()) {
        if (r.value != nullptr && !budget.take(r.value->size())) {
          capped = true;
          break;
        }
        if (!changed) {
          if (sized && out.capacity() < limit) out = std::string();  // drop the old buffer before reserving
          out.reserve(sized ? limit : src.size());
        }
        changed = true;
        if (r.drop && dropped != nullptr) ++*dropped;
        append_within(out, src.substr(pos, dollar - pos), limit);
        if (r.value != nullptr) append_within(out, *r.value, limit);
        pos = end;
      }
      dollar = src.find('$', end);
    }
    if (!changed) break;
    append_within(out, src.substr(pos), limit);
    current.swap(out);
    src = current;
    resolved = true;
    if (capped) break;
  }
  if (!resolved) return std::nullopt;
  return current;
}

// `resolve_passes` of the pieces joined, written into one string (nothing
// when no token was replaced or dropped): the first pass reads the pieces
// themselves, so that they are joined only as that pass writes them. A
// token that reaches the end of a piece might go on in the next: the pieces
// are then joined first. Where `stop` follows a "$", nothing is resolved
// and `stopped` is set.
//
// The first pass notes where it replaces, and draws each value from the
// budget as it notes it: from the first value that does not fit on, the
// text stays as it stands and nothing more is noted. A text of millions of
// identifiers past the budget (a document that expanded a chain of macros
// up to it already) thus costs a scan, not a note per identifier.
template <class Choose>
std::optional<std::string> resolve_pieces_passes(std::span<const std::string_view> pieces, ExpansionBudget& budget,
                                                 Choose&& choose, std::int32_t* dropped, std::string_view stop,
                                                 bool& stopped) {
  // Where a token is replaced: its piece, its place there and its length;
  // `value` null for a dropped token.
  struct Hit {
    std::size_t dollar;
    const std::string_view* value;
    std::uint32_t piece;
    std::uint32_t length;
  };
  const auto stops_at = [&](std::string_view text, std::size_t dollar) {
    return !stop.empty() && text.substr(dollar + 1).starts_with(stop);
  };
  std::vector<Hit> hits;
  std::size_t total = 0;
  std::size_t taken = 0;  // drawn from the budget for `hits`
  std::int32_t drops = 0;
  bool straddles = false;
  bool capped = false;
  std::size_t length = 0;  // of the text the first pass writes
  for (std::size_t i = 0; i < pieces.size() && !straddles; ++i) {
    const std::string_view piece = pieces[i];
    total += piece.size();
    for (std::size_t dollar = piece.find('$'); dollar != std::string_view::npos;) {
      const std::size_t end = identifier_token_end(piece, dollar);
      if (end == piece.size() && i + 1 < pieces.size()) {
        straddles = true;
        break;
      }
      if (stops_at(piece, dollar)) {
        budget.give_back(taken);
        stopped = true;
        return std::nullopt;
      }
      if (!capped && end - dollar <= std::numeric_limits<std::uint32_t>::max()) {
        const Replacement r = choose(piece.substr(dollar, end - dollar));
        if (r.value != nullptr && !budget.take(r.value->size())) {
          capped = true;
        } else if (r.changed()) {
          taken += r.value != nullptr ? r.value->size() : 0;
          drops += r.drop ? 1 : 0;
          length += r.value != nullptr ? r.value->size() : 0;
          length -= end - dollar;
          hits.push_back({dollar, r.value, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end - dollar)});
        }
      }
      dollar = piece.find('$', end);
    }
  }
  if (straddles) {
    budget.give_back(taken);
    std::vector<Hit>().swap(hits);
    std::string text;
    text.reserve(total);
    for (const std::string_view piece : pieces) text += piece;
    for (std::size_t dollar = text.find('$'); dollar != std::string::npos; dollar = text.find('$', dollar + 1)) {
      if (stops_at(text, dollar)) {
        stopped = true;
        return std::nullopt;
      }
    }
    return resolve_passes(text, budget, choose, dropped);
  }
  if (dropped != nullptr) *dropped += drops;
  if (hits.empty()) return std::nullopt;
  length += total;
  std::string out;
  out.reserve(length);
  std::size_t k = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    std::size_t pos = 0;  // `piece` is in `out` up to here
    for (; k < hits.size() && hits[k].piece == i; ++k) {
      out.append(piece.data() + pos, hits[k].dollar - pos);
      if (hits[k].value != nullptr) out += *hits[k].value;
      pos = hits[k].dollar + hits[k].length;
    }
    out.append(piece.data() + pos, piece.size() - pos);
  }
  std::vector<Hit>().swap(hits);
  if (capped) return out;
  std::optional<std::string> more = resolve_passes(out, budget, choose, dropped, kMaxPasses - 1);
  if (more) return std::move(*more);
  return out;
}

}  // namespace

namespace {

// The value of one identifier, when the thread's budget (if any) still has
// room for it.
const std::string_view* affordable_value(const Dictionary& dict, std::string_view token) {
  const std::string_view* v = find_one_level(dict, token);
  if (v == nullptr) return nullptr;
  if (ExpansionBudget* budget = ExpansionBudget::current(); budget != nullptr && !budget->take(v->size())) {
    return nullptr;
  }
  return v;
}

}  // namespace

std::optional<std::string> Dictionary::resolve_one_level(std::string_view token) const {
  if (const std::string_view* v = affordable_value(*this, token)) return std::string(*v);
  return std::nullopt;
}

const std::string_view* Dictionary::find_value(std::string_view token) const { return find_one_level(*this, token); }

std::optional<std::string> Dictionary::resolve(std::string_view token) const {
  if (ExpansionBudget::current() == nullptr) {
    // The value and its expansion draw on one budget.
    ExpansionBudget own(expansion_cap(token.size()));
    const ExpansionScope scope(own);
    return resolve(token);
  }
  const std::string_view* v = affordable_value(*this, token);
  if (v == nullptr) return std::nullopt;
  if (v->find('$') == std::string::npos) return std::string(*v);
  return resolve_recursive(*v);
}

std::string Dictionary::resolve_or_self(std::string_view text) const {
  if (text.find('$') != std::string_view::npos) return resolve_recursive(text);
  return std::string(text);
}

namespace {

// The text resolved (`ai`: for the AI reading) on the thread's current
// budget, or outside any on a budget of its own; the text itself when
// nothing changes.
std::string resolve_text(const Dictionary& dict, std::string_view text, bool ai, ExpansionBudget* budget) {
  std::optional<ExpansionBudget> own;
  if (budget == nullptr) budget = &own.emplace(expansion_cap(text.size()));
  auto changed = dict.resolve_changed(text, *budget, ai);
  return changed ? std::move(*changed) : std::string(text);
}

}  // namespace

std::string Dictionary::resolve_recursive(std::string_view text) const {
  return resolve_text(*this, text, false, ExpansionBudget::current());
}

std::string Dictionary::resolve_recursive(std::string_view text, ExpansionBudget& budget) const {
  return resolve_text(*this, text, false, &budget);
}

std::string Dictionary::resolve_for_ai(std::string_view text) const {
  return resolve_text(*this, text, true, ExpansionBudget::current());
}

std::string Dictionary::resolve_for_ai(std::string_view text, ExpansionBudget& budget) const {
  return resolve_text(*this, text, true, &budget);
}

namespace {

// `run(choose, dropped)` with the token choice of the plain reading (or,
// with `ai`, of the AI reading, whose count of dropped noise macros is
// written after what `run` gives).
template <class Result, class Run>
Result with_reading(const Dictionary& dict, bool ai, Run&& run) {
  if (!ai) {
    return run([&dict](std::string_view token) { return Replacement{find_one_level(dict, token)}; }, nullptr);
  }
  std::int32_t skipped = 0;
  // A macro's class is decided once per call: a value may be met many times.
  std::unordered_map<const std::string_view*, bool> semantic;
  auto is_semantic = [&semantic](const std::string_view* value) {
    auto [it, fresh] = semantic.try_emplace(value, false);
    if (fresh) it->second = is_semantic_macro(*value);
    return it->second;
  };
  Result out = run([&](std::string_view token) -> Replacement {
    if (token.size() < 2) return {};
    if (token.starts_with("$M")) {
      const std::string_view* v = find_in(dict.macros, token);
      if (v == nullptr) return {};
      if (is_semantic(v)) return {v};
      return {nullptr, true};
    }
    if (token.starts_with("$PK") || token.starts_with("$C")) return {find_one_level(dict, token)};
    if (token.starts_with("$P")) return {find_in(dict.paths, token)};
    return {};
  }, &skipped);
  if (skipped > 0) *out += fmt::format("\n... [Plovarine AI Mode: Skipped {} noise events] ...\n", skipped);
  return out;
}

}  // namespace

std::optional<std::string> Dictionary::resolve_changed(std::string_view text, ExpansionBudget& budget, bool ai) const {
  return with_reading<std::optional<std::string>>(*this, ai, [&](auto&& choose, std::int32_t* dropped) {
    return resolve_passes(text, budget, choose, dropped);
  });
}

std::optional<std::string> Dictionary::resolve_pieces(std::span<const std::string_view> pieces,
                                                      ExpansionBudget& budget, bool ai, std::string_view stop,
                                                      bool& stopped) const {
  stopped = false;
  return with_reading<std::optional<std::string>>(*this, ai, [&](auto&& choose, std::int32_t* dropped) {
    return resolve_pieces_passes(pieces, budget, choose, dropped, stop, stopped);
  });
}

// The words are ASCII and no other character lower-cases to an ASCII letter
// that could complete one ("İ" gives "i" followed by a combining dot, which
// breaks the word), so an ASCII case-insensitive search of the text itself
// answers as a search of its lower-cased form would, without a copy.
bool is_semantic_macro(std::string_view text) {
  static const auto words =
      utils::multi_literal::MultiLiteral::build(kSemanticWords, {.ascii_case_insensitive = true});
  return words->contains_any(text);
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
  // The last separator, read back byte by byte (a set search would call
  // memchr once per byte).
  std::size_t sep = path.size();
  while (sep > 0 && path[sep - 1] != '/' && path[sep - 1] != '\\') --sep;
  if (sep <= 1) return manager.get_or_add_path(path);
  --sep;
  std::string out = manager.get_or_add_path(path.substr(0, sep));
  out += path.substr(sep);
  return out;
}

}  // namespace plovarine::core::dictionary_engine
