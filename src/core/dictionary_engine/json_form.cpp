#include "core/dictionary_engine/json_form.hpp"

#include <algorithm>
#include <array>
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
std::vector<const typename Map::value_type*> sorted_entries(const Map& map) {
  std::vector<std::pair<SortKey, const typename Map::value_type*>> keyed;
  keyed.reserve(map.size());
  for (const auto& entry : map) keyed.emplace_back(SortKey(entry.first), &entry);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(keyed.size());
  for (const auto& k : keyed) entries.push_back(k.second);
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
  return reader.read_map(kMapExpecting, [&](std::string&& key) -> jr::Result<void> {
    std::string value;
    if (auto r = reader.read_string(value); !r) return r;
    // A key given twice keeps its last value.
    map.insert_or_assign(std::move(key), std::move(value));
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
