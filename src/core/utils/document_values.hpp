// The values of configuration documents (JSON, YAML, TOML), read the way
// the tools that consume them read them, so that two texts can be compared
// by what they mean rather than by how they are laid out.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace plovarine::core::utils::document_values {

enum class DocumentKind : std::uint8_t { None, Json, Yaml, Toml };

// What a plain YAML scalar means to its readers. `String` only where both a
// YAML 1.1 reader (Ansible's, PyYAML's, kubectl's) and a 1.2 core-schema
// reader take it for a string; any scalar one of them types otherwise
// ("no", "on", "1_000", "22:22", "2024-05-02", "0o17", "1e3", "~") is not.
enum class PlainKind : std::uint8_t { Null, Bool, Number, String };
PlainKind yaml_plain_kind(std::string_view text);

// A scalar of a rewritten document that stands for values its writer left
// out on purpose: nothing where the scalar is an ordinary value; 0 where it
// stands for one value of any kind (a depth cut); n > 0 where it closes a
// sequence and stands for n items cut from its end.
using CutReader = std::function<std::optional<std::size_t>(std::string_view)>;

// Whether `original` and `rewritten` both read as documents of `kind` (a
// YAML text may be a stream of several) and hold equal values: mapping
// keys in any order, numbers by value, YAML scalars typed as a YAML 1.1
// reader types them, comments, layout and quoting free. With `cuts`, a
// scalar of `rewritten` that the reader names a cut matches what it stands
// for. False where either does not read, or where the comparison would
// take more steps than texts of their size can need (an alias bomb).
bool same_document(DocumentKind kind, std::string_view original, std::string_view rewritten,
                   const CutReader* cuts = nullptr);

}  // namespace plovarine::core::utils::document_values
