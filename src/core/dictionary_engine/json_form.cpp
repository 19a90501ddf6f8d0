#include "core/dictionary_engine/json_form.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

template <class Map>
std::vector<const typename Map::value_type*> sorted_by_key(const Map& map) {
  std::vector<std::pair<SortKey, const typename Map::value_type*>> keyed;
  keyed.reserve(map.size());
  for (const auto& entry : map) keyed.emplace_back(SortKey(entry.first), &entry);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(keyed.size());
  for (const auto& k : keyed) entries.push_back(k.second);
  return entries;
}

// The same order as `SortKey`, with integers to compare: identifiers share
// a few prefixes and carry short numbers, so each entry is ranked once (its
// prefix's place among the distinct prefixes, its number's digit count and
// value) and the key decides only between one number written with
// different leading zeros. A number too long for 64 bits takes the plain sort.
template <class Map>
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
  constexpr std::size_t kMaxDigits = 19;
  struct Ranked {
    std::uint64_t major;  // prefix rank << 32 | digit count
    std::uint64_t number;
    const typename Map::value_type* entry;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(map.size());
  std::vector<std::string_view> prefixes;
  std::unordered_map<std::string_view, std::uint32_t> index_of;
  std::string_view last_prefix;
  std::uint32_t last_index = 0;
  for (const auto& entry : map) {
    const SortKey key(entry.first);
    if (key.number.size() > kMaxDigits) return sorted_by_key(map);
    if (prefixes.empty() || key.prefix != last_prefix) {
      const auto [it, fresh] = index_of.try_emplace(key.prefix, static_cast<std::uint32_t>(prefixes.size()));
      if (fresh) prefixes.push_back(key.prefix);
      last_prefix = key.prefix;
      last_index = it->second;
    }
    std::uint64_t number = 0;
    for (const char c : key.number) number = number * 10 + static_cast<std::uint64_t>(c - '0');
    ranked.push_back({std::uint64_t{last_index} << 32 | key.number.size(), number, &entry});
  }
  std::vector<std::uint32_t> order(prefixes.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return prefixes[a] < prefixes[b]; });
  std::vector<std::uint64_t> rank(prefixes.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
  for (Ranked& r : ranked) r.major = rank[r.major >> 32] << 32 | (r.major & 0xFFFFFFFFU);
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.major != b.major) return a.major < b.major;
    if (a.number != b.number) return a.number < b.number;
    return a.entry->first < b.entry->first;
  });
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(ranked.size());
  for (const Ranked& r : ranked) entries.push_back(r.entry);
  return entries;
}

void write_string_map(std::string& out, const StrMap& map) {
  out.push_back('{');
  bool first = true;
  for (const auto* entry : sorted_entries(map)) {
    if (!first) out.push_back(',');
    first = false;
    jr::write_string(out, entry->first);
    out.push_back(':');
    jr::write_string(out, entry->second);
  }
  out.push_back('}');
}

void write_custom(std::string& out, const std::unordered_map<std::string, StrMap>& custom) {
  std::vector<const std::pair<const std::string, StrMap>*> entries;
  entries.reserve(custom.size());
  for (const auto& entry : custom) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out.push_back('{');
  bool first = true;
  for (const auto* entry : entries) {
    if (!first) out.push_back(',');
    first = false;
    jr::write_string(out, entry->first);
    out.push_back(':');
    write_string_map(out, entry->second);
  }
  out.push_back('}');
}

jr::Result<void> read_string_map(jr::Reader& reader, StrMap& map) {
  return reader.read_string_map(kMapExpecting, [&](std::string_view key, std::string_view value) -> jr::Result<void> {
    // A key given twice keeps its last value.
    map.insert_or_assign(std::string(key), std::string(value));
    return {};
  });
}

}  // namespace

bool identifier_less(std::string_view a, std::string_view b) { return SortKey(a) < SortKey(b); }

void write_dictionary(std::string& out, const Dictionary& dictionary) {
  out += "{\"paths\":";
  write_string_map(out, dictionary.paths);
  out += ",\"packages\":";
  write_string_map(out, dictionary.packages);
  out += ",\"macros\":";
  write_string_map(out, dictionary.macros);
  out += ",\"files\":";
  write_string_map(out, dictionary.files);
  out += ",\"directories\":";
  write_string_map(out, dictionary.directories);
  out += ",\"flags\":";
  write_string_map(out, dictionary.flags);
  out += ",\"custom\":";
  write_custom(out, dictionary.custom);
  out += ",\"aliases\":";
  write_string_map(out, dictionary.aliases);
  out.push_back('}');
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
