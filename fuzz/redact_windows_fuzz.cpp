// The windowed secret redaction against the whole-text reference: on any
// bytes, the built-in rules searched only around their literals give exactly
// the text the rules give over the whole text. Then the index of that text
// against a second redaction of its pieces (each line, runs of up to three
// lines, from the middle of a line on): a piece the index finds no site in
// is declined by detect, and the index finds a marker exactly where the
// marker test does. Fails on the first difference.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "plugins/privacy_plugin/types.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace privacy = plovarine::plugins::privacy;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto windowed = privacy::redact_builtin(text);
  const auto whole = privacy::redact_builtin_whole_text(text);
  if (windowed != whole) fail("windowed redaction differs from the whole-text pass");

  const privacy::PrivacyPlugin& redactor = privacy::BUILTIN_REDACTOR.get();
  const auto indexed = redactor.redact_secrets_indexed(text);
  if (indexed.text != whole || !indexed.index) fail("indexed redaction differs from the whole-text pass");
  const std::string_view redacted = indexed.text ? std::string_view(*indexed.text) : text;
  std::vector<std::size_t> starts = {0};
  for (std::size_t nl = redacted.find('\n'); nl != std::string_view::npos; nl = redacted.find('\n', nl + 1)) {
    starts.push_back(nl + 1);
  }
  starts.push_back(redacted.size());
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    for (std::size_t k = i + 1; k < starts.size() && k <= i + 3; ++k) {
      for (const std::size_t from : {starts[i], (starts[i] + starts[i + 1]) / 2}) {
        for (const std::size_t to : {starts[k], starts[k] > from + 1 ? starts[k] - 1 : starts[k]}) {
          plovarine::core::text_slicer::Slice slice;
          slice.content = redacted.substr(from, to - from);
          if (!indexed.index->may_hold_secret(from, to) && redactor.detect(slice).matched) {
            fail("a piece without sites is redacted again");
          }
          if (indexed.index->holds_marker(from, to) != redactor.holds_redaction_markers(slice.content)) {
            fail("the index and the marker test disagree on a piece");
          }
        }
      }
    }
  }
  return 0;
}
