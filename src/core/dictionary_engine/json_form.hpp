// The JSON form of the `Dictionary`: eight members in a fixed order, each map
// written in identifier order so the same dictionary always gives the same
// bytes.
#pragma once

#include <string>
#include <string_view>

#include "core/dictionary_engine/types.hpp"
#include "core/utils/json_records.hpp"

namespace plovarine::core::dictionary_engine {

// Appends the compact JSON object of `dictionary` to `out`.
void write_dictionary(std::string& out, const Dictionary& dictionary);

// Reads a dictionary (object form, or an array of the eight maps) at the
// reader's position into `out`.
utils::json_records::Result<void> read_dictionary(utils::json_records::Reader& reader, Dictionary& out);

// The order map members are written in: the key's non-digit prefix (bytes),
// then its trailing decimal number (numerically), then the whole key (bytes).
// "$M2" comes before "$M10".
bool identifier_less(std::string_view a, std::string_view b);

}  // namespace plovarine::core::dictionary_engine
