// The JSON form of the `Dictionary`: eight members in a fixed order, each map
// written in identifier order so the same dictionary always gives the same
// bytes.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/utils/json_records.hpp"

namespace plovarine::core::dictionary_engine {

// Appends the compact JSON object of `dictionary` to `out`.
void write_dictionary(std::string& out, const Dictionary& dictionary);

// A dictionary's entries viewed where they are kept, to be written without
// a copy into maps: each member's (identifier, text) pairs, in any order.
// The files, custom and aliases members are empty.
struct DictionaryEntries {
  using Entry = std::pair<std::string_view, std::string_view>;
  std::vector<Entry> paths;
  std::vector<Entry> packages;
  std::vector<Entry> macros;
  std::vector<Entry> directories;
  std::vector<Entry> flags;
  // Texts made for entries (paths written through a directory, the
  // directories): the views above may point into them.
  std::deque<std::string> owned;

  // The bytes of every identifier and text.
  std::size_t text_size() const;
};

// The JSON object `write_dictionary` writes for the dictionary that holds
// these entries; of an identifier listed twice, the first entry.
void write_dictionary(std::string& out, const DictionaryEntries& entries);
void write_dictionary(utils::json_records::Writer& out, const DictionaryEntries& entries);

// The same text as pieces that follow one another, written at once on the
// workers: a large dictionary is most of a large output.
std::vector<std::string> write_dictionary_pieces(const DictionaryEntries& entries);

// Reads a dictionary (object form, or an array of the eight maps) at the
// reader's position into `out`.
utils::json_records::Result<void> read_dictionary(utils::json_records::Reader& reader, Dictionary& out);

// The order map members are written in: the key's non-digit prefix (bytes),
// then its trailing decimal number (numerically), then the whole key (bytes).
// "$M2" comes before "$M10".
bool identifier_less(std::string_view a, std::string_view b);

}  // namespace plovarine::core::dictionary_engine
