// Documents whose dictionaries hold many keys, ordinary or crafted to
// crowd one run of a table's places, to decompress and to compress: the
// flooding tests and their benchmarks read the same documents.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/compression/methods.hpp"
#include "core/dictionary_engine/types.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "core/utils/text_memo.hpp"

namespace plovarine::key_documents {

// A hash key an attacker could know: the one the crafted keys are chosen
// under. The maps of a process hash under a secret key of its own.
inline constexpr core::utils::siphash::Key kKnownHashKey{0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL};

// Every map of the dictionary holds `per_length` keys of 16 bytes and as
// many of 24 (the map's prefix and a zero-padded number), each with the
// value "v"; the text names, once each, the keys of the five maps a text
// can name, separated by blanks. `crafted` keys are the numbers whose
// hashes under `kKnownHashKey` have their top six bits clear: under that
// key, each map would place them all on the first sixty-fourth of its
// places, one run that every insertion and look-up walks.
inline std::string key_document(bool crafted, std::size_t per_length) {
  struct Map {
    std::string_view name;
    std::string_view prefix;
    bool named;  // a "$" identifier of this prefix resolves through this map
  };
  static constexpr std::array<Map, 7> kMaps = {{{"paths", "$P", true},
                                                {"packages", "$PK", true},
                                                {"macros", "$M", true},
                                                {"files", "$F", false},
                                                {"directories", "$D", true},
                                                {"flags", "$C", true},
                                                {"aliases", "$A", false}}};
  const core::dictionary_engine::IdentifierHash known{kKnownHashKey};
  std::string dictionary = "{";
  std::string text;
  for (const Map& map : kMaps) {
    dictionary += '"';
    dictionary += map.name;
    dictionary += "\":{";
    bool first = true;
    for (const std::size_t length : {16, 24}) {
      std::size_t found = 0;
      for (std::size_t number = 0; found < per_length; ++number) {
        std::string key(map.prefix);
        const std::string digits = std::to_string(number);
        key.append(length - key.size() - digits.size(), '0');
        key += digits;
        if (crafted && known(key) >> 58 != 0) continue;
        ++found;
        dictionary += first ? "\"" : ",\"";
        first = false;
        dictionary += key;
        dictionary += "\":\"v\"";
        if (map.named) {
          text += key;
          text += ' ';
        }
      }
    }
    dictionary += "},";
  }
  dictionary += "\"custom\":{}}";
  return R"({"tokens":[{"Text":")" + text + R"("}],"dictionary":)" + dictionary +
         R"(,"metadata":[0,0,0,0,0,1.0,1.0,0,0,null,null,null]})";
}

// A seed of the compress side's text hash an attacker could know: the one
// the crafted keys are chosen under. Its tables hash under a secret of the
// process.
inline constexpr std::uint64_t kKnownTextSeed = 0;

// One line of JSON: an object of `count` members whose keys are long
// enough to become identifiers of the dictionary ("setting.entry." and a
// zero-padded number), each with a small number. `crafted` keys are the
// numbers whose hashes under `kKnownTextSeed` have their low twelve bits
// clear: under that seed, every table of the compress side that files
// texts by the low bits of their hashes would place them on one place in
// 4,096, each run a few thousand keys long that every insertion and
// look-up walks.
inline std::string keyed_object(bool crafted, std::size_t count) {
  std::string text = "{";
  std::size_t found = 0;
  for (std::size_t number = 0; found < count; ++number) {
    const std::string digits = std::to_string(number);
    std::string key = "setting.entry.";
    key.append(8 - std::min<std::size_t>(8, digits.size()), '0');
    key += digits;
    if (crafted && (core::utils::text_memo::hash_text_seeded(key, kKnownTextSeed) & 0xFFF) != 0) continue;
    text += found++ == 0 ? "\"" : ",\"";
    text += key;
    text += "\":";
    text += std::to_string(number % 100);
  }
  return text + "}\n";
}

// `decompress` of the document, as the Python entry runs it without plugins.
inline std::string decompress_document(std::string_view document) {
  core::compression::FlatTokens tokens;
  auto output = core::compression::from_json_flat(document, tokens);
  if (!output) return "ERR:" + output.error();
  core::rehydration_pipeline::RehydrationPipeline pipeline(std::move(output->dictionary), {}, true);
  auto text = pipeline.rehydrate_flat(std::move(tokens), output->metadata, 0);
  return text ? std::move(*text) : "ERR:" + text.error().to_string();
}

}  // namespace plovarine::key_documents
