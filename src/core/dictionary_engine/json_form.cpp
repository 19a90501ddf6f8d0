#include "core/dictionary_engine/json_form.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/utils/workers.hpp"

namespace plovarine::core::dictionary_engine {

namespace jr = utils::json_records;

namespace {

constexpr std::string_view kMapExpecting = "a map";

constexpr std::array<jr::FieldSpec, 8> kFields{{
    {"paths"},
    {"packages"},
    {"macros"},
    {"files"},
    {"directories"},
    {"flags"},
    {"custom"},
    {"aliases"},
}};

constexpr jr::StructSpec kDictionarySpec{"struct Dictionary", "struct Dictionary with 8 elements", kFields};

// A key cut into the parts it is ordered by: the non-digit prefix, the
// trailing decimal number without leading zeros, and the whole key.
struct SortKey {
  std::string_view prefix;
  std::string_view number;
  std::string_view key;

  explicit SortKey(std::string_view k) : key(k) {
    std::size_t end = k.size();
    while (end > 0 && k[end - 1] >= '0' && k[end - 1] <= '9') --end;
    prefix = k.substr(0, end);
    std::size_t first = end;
    while (first < k.size() && k[first] == '0') ++first;
    number = k.substr(first);
  }

  bool operator<(const SortKey& o) const {
    if (const int c = prefix.compare(o.prefix); c != 0) return c < 0;
    // Digit runs without leading zeros: the shorter is the smaller number.
    if (number.size() != o.number.size()) return number.size() < o.number.size();
    if (const int c = number.compare(o.number); c != 0) return c < 0;
    return key < o.key;
  }
};

using Entry = DictionaryEntries::Entry;

// Writing a whole dictionary grows the text in steps of this much.
constexpr std::size_t kWriteStep = std::size_t{64} << 10;

// Entries sorted by `SortKey`, an identifier listed twice by its first entry.
std::vector<const Entry*> sorted_by_key(std::span<const Entry> entries) {
  std::vector<std::pair<SortKey, const Entry*>> keyed;
  keyed.reserve(entries.size());
  for (const Entry& entry : entries) keyed.emplace_back(SortKey(entry.first), &entry);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first < b.first) return true;
    return !(b.first < a.first) && a.second < b.second;
  });
  std::vector<const Entry*> sorted;
  sorted.reserve(keyed.size());
  for (const auto& k : keyed) {
    if (sorted.empty() || sorted.back()->first != k.second->first) sorted.push_back(k.second);
  }
  return sorted;
}

// Sorts `items` by `less` when few of them are out of order, as in a
// manager's entries with a few filed late, and tells whether it did: each
// pair met out of order is taken out, so that the rest stays in order, and
// those taken out are sorted on their own and merged back in. With many out
// of order, `items` is left as it was.
template <class T, class Less>
bool merged_in_order(std::vector<T>& items, const Less& less) {
  const std::size_t most = items.size() / 8;
  std::vector<T> kept;
  std::vector<T> out_of_order;
  kept.reserve(items.size());
  for (const T& item : items) {
    if (kept.empty() || less(kept.back(), item)) {
      kept.push_back(item);
      continue;
    }
    out_of_order.push_back(kept.back());
    out_of_order.push_back(item);
    kept.pop_back();
    if (out_of_order.size() > most) return false;
  }
  std::sort(out_of_order.begin(), out_of_order.end(), less);
  std::merge(kept.begin(), kept.end(), out_of_order.begin(), out_of_order.end(), items.begin(), less);
  return true;
}

// The same order as `SortKey`, with integers to compare: identifiers share
// a few prefixes and carry short numbers, so each entry is ranked once (its
// prefix's place among the distinct prefixes, its number's digit count and
// value) and the key decides only between one number written with
// different leading zeros. A number too long for 64 bits takes the plain
// sort. With `on_workers`, a large member is ranked in pieces and sorted
// on the workers.
std::vector<const Entry*> sorted_entries(std::span<const Entry> entries, bool on_workers) {
  constexpr std::size_t kMaxDigits = 19;
  constexpr std::size_t kRankPiece = std::size_t{1} << 14;
  struct Ranked {
    std::uint64_t major;  // prefix rank << 32 | digit count
    std::uint64_t number;
    const Entry* entry;
  };
  std::vector<Ranked> ranked(entries.size());
  const std::size_t step = on_workers ? kRankPiece : std::max<std::size_t>(entries.size(), 1);
  const std::size_t pieces = (entries.size() + step - 1) / step;
  // Each piece's prefixes, numbered as the piece first meets them; ranked
  // among all of them once every piece is read.
  std::vector<std::vector<std::string_view>> piece_prefixes(pieces);
  std::atomic<bool> too_long{false};
  auto rank_piece = [&](std::size_t p) {
    std::vector<std::string_view>& prefixes = piece_prefixes[p];
    // Prefixes a document chose are placed by the keyed hash.
    std::unordered_map<std::string_view, std::uint32_t, IdentifierHash> index_of;
    std::string_view last_prefix;
    std::uint32_t last_index = 0;
    const std::size_t to = std::min(entries.size(), (p + 1) * step);
    for (std::size_t i = p * step; i < to; ++i) {
      const SortKey key(entries[i].first);
      if (key.number.size() > kMaxDigits) {
        too_long = true;
        return;
      }
      if (prefixes.empty() || key.prefix != last_prefix) {
        const auto [it, fresh] = index_of.try_emplace(key.prefix, static_cast<std::uint32_t>(prefixes.size()));
        if (fresh) prefixes.push_back(key.prefix);
        last_prefix = key.prefix;
        last_index = it->second;
      }
      std::uint64_t number = 0;
      for (const char c : key.number) number = number * 10 + static_cast<std::uint64_t>(c - '0');
      ranked[i] = {std::uint64_t{last_index} << 32 | key.number.size(), number, &entries[i]};
    }
  };
  // A single piece is read here, without handing it to the workers.
  auto each_piece = [&](auto&& fn) {
    if (pieces > 1) {
      utils::workers::for_each_index(pieces, fn);
    } else if (pieces == 1) {
      fn(0);
    }
  };
  each_piece(rank_piece);
  if (too_long) return sorted_by_key(entries);
  std::vector<std::string_view> all;
  for (const auto& prefixes : piece_prefixes) all.insert(all.end(), prefixes.begin(), prefixes.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  auto rerank_piece = [&](std::size_t p) {
    std::vector<std::uint64_t> rank;
    rank.reserve(piece_prefixes[p].size());
    for (const std::string_view prefix : piece_prefixes[p]) {
      rank.push_back(static_cast<std::uint64_t>(std::lower_bound(all.begin(), all.end(), prefix) - all.begin()));
    }
    const std::size_t to = std::min(entries.size(), (p + 1) * step);
    for (std::size_t i = p * step; i < to; ++i) {
      Ranked& r = ranked[i];
      r.major = rank[r.major >> 32] << 32 | (r.major & 0xFFFFFFFFU);
    }
  };
  each_piece(rerank_piece);
  // No two entries are equal: the order is the same however it is sorted.
  const auto less = [](const Ranked& a, const Ranked& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.number != b.number) return a.number < b.number;
    if (const int c = a.entry->first.compare(b.entry->first); c != 0) return c < 0;
    return a.entry < b.entry;
  };
  if (!merged_in_order(ranked, less)) {
    if (on_workers) {
      utils::workers::sort(ranked.begin(), ranked.end(), less);
    } else {
      std::sort(ranked.begin(), ranked.end(), less);
    }
  }
  std::vector<const Entry*> sorted;
  sorted.reserve(ranked.size());
  // One identifier is ranked alike wherever it is listed: only entries of
  // one rank may be one identifier listed twice.
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    const bool same_rank = i > 0 && ranked[i].major == ranked[i - 1].major && ranked[i].number == ranked[i - 1].number;
    if (!same_rank || sorted.back()->first != ranked[i].entry->first) sorted.push_back(ranked[i].entry);
  }
  return sorted;
}

// Whether every identifier comes after the one before it: a manager's
// entries of one kind, in the order they were numbered, need no sort.
bool strictly_in_order(std::span<const Entry> entries) {
  if (entries.size() < 2) return true;
  SortKey previous(entries.front().first);
  for (const Entry& entry : entries.subspan(1)) {
    const SortKey key(entry.first);
    if (!(previous < key)) return false;
    previous = key;
  }
  return true;
}

void put_entry(jr::Writer& out, const Entry& entry, bool first) {
  if (first) {
    out.string_between({}, entry.first, ":");
  } else {
    out.string_between(",", entry.first, ":");
  }
  out.string(entry.second);
}

void put_string_map(jr::Writer& out, std::span<const Entry> entries) {
  out.put('{');
  if (strictly_in_order(entries)) {
    for (std::size_t i = 0; i < entries.size(); ++i) put_entry(out, entries[i], i == 0);
  } else {
    bool first = true;
    for (const Entry* entry : sorted_entries(entries, false)) {
      put_entry(out, *entry, first);
      first = false;
    }
  }
  out.put('}');
}

std::vector<Entry> entries_of(const StrMap& map) {
  std::vector<Entry> entries;
  entries.reserve(map.size());
  for (const auto& [id, text] : map) entries.emplace_back(id, text);
  return entries;
}

// The eight members in their order; `custom(out)` writes the custom map.
template <class Custom>
void put_dictionary(jr::Writer& out, std::span<const Entry> paths, std::span<const Entry> packages,
                    std::span<const Entry> macros, std::span<const Entry> files, std::span<const Entry> directories,
                    std::span<const Entry> flags, Custom&& custom, std::span<const Entry> aliases) {
  out.raw("{\"paths\":");
  put_string_map(out, paths);
  out.raw(",\"packages\":");
  put_string_map(out, packages);
  out.raw(",\"macros\":");
  put_string_map(out, macros);
  out.raw(",\"files\":");
  put_string_map(out, files);
  out.raw(",\"directories\":");
  put_string_map(out, directories);
  out.raw(",\"flags\":");
  put_string_map(out, flags);
  out.raw(",\"custom\":");
  custom(out);
  out.raw(",\"aliases\":");
  put_string_map(out, aliases);
  out.put('}');
}

void put_custom(jr::Writer& out, const decltype(Dictionary::custom)& custom) {
  std::vector<const std::pair<const std::string, StrMap>*> entries;
  entries.reserve(custom.size());
  for (const auto& entry : custom) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out.put('{');
  bool first = true;
  for (const auto* entry : entries) {
    if (!first) out.put(',');
    first = false;
    out.string(entry->first);
    out.put(':');
    put_string_map(out, entries_of(entry->second));
  }
  out.put('}');
}

// The members are read first, so that the map is sized once rather than
// rehashed as it grows.
jr::Result<void> read_string_map(jr::Reader& reader, StrMap& map) {
  std::vector<jr::Reader::StringEntry> entries;
  jr::DecodedBytes storage;
  if (auto r = reader.read_string_entries(kMapExpecting, entries, storage); !r) return r;
  map.keep(std::move(storage));
  map.reserve(map.size() + entries.size());
  // A key given twice keeps its last value.
  for (const auto& [key, value] : entries) map.assign_viewing(key, value);
  return {};
}

}  // namespace

bool identifier_less(std::string_view a, std::string_view b) { return SortKey(a) < SortKey(b); }

void write_dictionary(std::string& out, const Dictionary& dictionary) {
  jr::Writer writer(out, kWriteStep);
  put_dictionary(
      writer, entries_of(dictionary.paths), entries_of(dictionary.packages), entries_of(dictionary.macros),
      entries_of(dictionary.files), entries_of(dictionary.directories), entries_of(dictionary.flags),
      [&](jr::Writer& w) { put_custom(w, dictionary.custom); }, entries_of(dictionary.aliases));
}

void write_dictionary(std::string& out, const DictionaryEntries& entries) {
  jr::Writer writer(out, kWriteStep);
  write_dictionary(writer, entries);
}

void write_dictionary(jr::Writer& out, const DictionaryEntries& entries) {
  put_dictionary(
      out, entries.paths, entries.packages, entries.macros, {}, entries.directories, entries.flags,
      [](jr::Writer& w) { w.raw("{}"); }, {});
}

namespace {

// A member's entries in the order they are written, sorted on the workers
// when they are not in order yet.
struct Ordered {
  std::span<const Entry> in_order;
  std::vector<const Entry*> sorted;
  bool use_sorted = false;

  explicit Ordered(std::span<const Entry> entries) : in_order(entries) {
    if (strictly_in_order(entries)) return;
    sorted = sorted_entries(entries, true);
    use_sorted = true;
  }
  std::size_t size() const { return use_sorted ? sorted.size() : in_order.size(); }
  const Entry& operator[](std::size_t i) const { return use_sorted ? *sorted[i] : in_order[i]; }
};

// One piece: `before`, the entries [begin, end) of a member (none when
// `member` is null), then `after`.
struct Piece {
  std::string_view before;
  const Ordered* member = nullptr;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view after;
};

// Entries per piece: enough that a piece's own costs do not count, few
// enough that a large member is shared among the workers.
constexpr std::size_t kPieceEntries = std::size_t{1} << 14;

}  // namespace

std::vector<std::string> write_dictionary_pieces(const DictionaryEntries& entries) {
  const std::array<const std::vector<Entry>*, 5> lists{&entries.paths, &entries.packages, &entries.macros,
                                                       &entries.directories, &entries.flags};
  std::vector<std::optional<Ordered>> members(lists.size());
  utils::workers::for_each_index(lists.size(), [&](std::size_t m) { members[m].emplace(*lists[m]); });

  std::vector<Piece> pieces;
  auto add_member = [&](std::string_view open, const Ordered& member, std::string_view close) {
    const std::size_t n = member.size();
    if (n == 0) {
      pieces.push_back({open, nullptr, 0, 0, close});
      return;
    }
    for (std::size_t begin = 0; begin < n; begin += kPieceEntries) {
      const std::size_t end = std::min(n, begin + kPieceEntries);
      pieces.push_back({begin == 0 ? open : std::string_view(), &member, begin, end,
                        end == n ? close : std::string_view()});
    }
  };
  // The members in `put_dictionary`'s order, each opened where its first
  // piece begins and closed where its last ends.
  add_member("{\"paths\":{", *members[0], "}");
  add_member(",\"packages\":{", *members[1], "}");
  add_member(",\"macros\":{", *members[2], "},\"files\":{}");
  add_member(",\"directories\":{", *members[3], "}");
  add_member(",\"flags\":{", *members[4], "},\"custom\":{},\"aliases\":{}}");

  // Sized on the workers, the pieces are taken here, on the calling thread:
  // every call takes them from the same allocator arena, where the memory
  // the last call released is met again rather than fresh pages mapped one
  // by one.
  std::vector<std::size_t> sizes(pieces.size());
  utils::workers::for_each_index(pieces.size(), [&](std::size_t i) {
    const Piece& piece = pieces[i];
    std::size_t estimate = piece.before.size() + piece.after.size();
    for (std::size_t e = piece.begin; e < piece.end; ++e) {
      const Entry& entry = (*piece.member)[e];
      estimate += entry.first.size() + entry.second.size() + 6;
    }
    sizes[i] = estimate + estimate / 16;
  });
  std::vector<std::string> written(pieces.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) written[i].reserve(sizes[i]);
  utils::workers::for_each_index(pieces.size(), [&](std::size_t i) {
    const Piece& piece = pieces[i];
    jr::Writer writer(written[i], kWriteStep);
    // A piece inside a member has nothing before or after it, and its empty
    // views point nowhere: nothing is copied from them.
    if (!piece.before.empty()) writer.raw(piece.before);
    for (std::size_t e = piece.begin; e < piece.end; ++e) put_entry(writer, (*piece.member)[e], e == 0);
    if (!piece.after.empty()) writer.raw(piece.after);
  });
  return written;
}

std::size_t DictionaryEntries::text_size() const {
  std::size_t size = 0;
  for (const auto* list : {&paths, &packages, &macros, &directories, &flags}) {
    for (const auto& [id, text] : *list) size += id.size() + text.size();
  }
  return size;
}

jr::Result<void> read_dictionary(jr::Reader& reader, Dictionary& out) {
  Dictionary dictionary;
  auto result = reader.read_struct(kDictionarySpec, [&](std::size_t field) -> jr::Result<void> {
    switch (field) {
      case 0: return read_string_map(reader, dictionary.paths);
      case 1: return read_string_map(reader, dictionary.packages);
      case 2: return read_string_map(reader, dictionary.macros);
      case 3: return read_string_map(reader, dictionary.files);
      case 4: return read_string_map(reader, dictionary.directories);
      case 5: return read_string_map(reader, dictionary.flags);
      case 6:
        return reader.read_map(kMapExpecting, [&](std::string&& name) -> jr::Result<void> {
          StrMap inner;
          if (auto r = read_string_map(reader, inner); !r) return r;
          dictionary.custom.insert_or_assign(std::move(name), std::move(inner));
          return {};
        });
      default: return read_string_map(reader, dictionary.aliases);
    }
  });
  if (!result) return result;
  out = std::move(dictionary);
  return {};
}

}  // namespace plovarine::core::dictionary_engine
