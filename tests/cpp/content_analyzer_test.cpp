#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/content_analyzer/types.hpp"
#include "test_support.hpp"

namespace {

namespace ca = plovarine::core::content_analyzer;
using plovarine::core::content_classifier::Category;
using plovarine::core::text_slicer::Slice;

std::string repeat_line(std::string_view line, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += line;
    out += '\n';
  }
  return out;
}

std::vector<std::string_view> hints(std::string_view text) {
  Slice slice;
  slice.content = text;
  const auto plugins = ca::ContentAnalyzer{}.candidate_plugins_for_slice(slice);
  return {plugins.begin(), plugins.end()};
}

TEST(ContentAnalyzerAnchors, Cases) {
  struct Case {
    std::string text;
    std::optional<Category> expected;
  };
  const std::vector<Case> cases = {
      {"   dotnet test MyApp.Tests.csproj\n", Category::DotNet},
      {"\t\xC2\xA0" "dotnet test x", Category::DotNet},  // any Unicode white space is trimmed
      {"dotnet test\n", std::nullopt},                   // no blank after "test"
      {"Dotnet test x\n", std::nullopt},
      {"Test run for /src/bin/Debug/net8.0/App.Tests.dll (.NETCoreApp,Version=v8.0)\n", Category::DotNet},
      {"Test run for /src/bin/Debug/net8.0/App.Tests\n", std::nullopt},
      {"test run for /src/App.Tests.dll\n", std::nullopt},
      {"error[E0308]: mismatched types\n", Category::Cargo},
      {"  error[E0425]: cannot find value\r\n", Category::Cargo},
      {"error[E0308] mismatched types\n", std::nullopt},  // no "]:"
      {"error: linking failed\n", std::nullopt},
      // Line 12 is still looked at; line 13 is not.
      {repeat_line("x", 11) + "error[E0599]: no method\n", Category::Cargo},
      {repeat_line("x", 12) + "error[E0599]: no method\n", std::nullopt},
      // The dotnet test covers ten lines before the cargo test starts.
      {"error[E0308]: x\n" + repeat_line("y", 8) + "dotnet test a\n", Category::DotNet},
      {"error[E0308]: x\n" + repeat_line("y", 9) + "dotnet test a\n", Category::Cargo},
      // Line breaks: "\r\n" ends a line; a lone "\r" does not.
      {"a\r\ndotnet test b", Category::DotNet},
      {"a\rdotnet test b", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ca::anchored_category(c.text), c.expected) << c.text;
}

TEST(ContentAnalyzerConfigLike, Cases) {
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"[server]\nport = 8080\n", true},
      {"port = 8080\nhost = localhost\n", false},
      {"port = 8080\nhost = localhost\nuser=admin\n", true},
      {"[my server]\nport = 8080\n", false},          // blank in the section name
      {"[server] extra\nport = 8080\n", false},       // a word after "]"
      {"[server]   # main one\nport = 8080\n", true},  // a comment after "]"
      {"[]\nport = 8080\n", true},                    // an empty name qualifies
      {"[a.b-c_1]\n.hidden = 1\n", true},
      {"[server\nport = 8080\n", false},             // no "]"
      {"[server]\nlog level = debug\n", true},       // a key of two words
      {"[server]\nport: 8080\n", false},             // ":" is no "="
      {"[server]\n= 8080\n", false},                 // nothing before "="
      {"[server]\nurl = http://x/?a=b&c=[d]\n", true},  // the value may hold anything
      {"[server]\npath/to = x\n", false},             // "/" in the key
      {"[server]\nk\xC2\xA0key = x\n", true},         // a non-ASCII blank inside the key
      {"[server]\n\xC3\xA9t\xC3\xA9 = x\n", false},   // a non-ASCII letter
      {"  [server]\n\t  port = 8080\n", true},        // leading white space trimmed
      {"# a = 1\n; b = 2\n# c = 3\n", false},         // comments are no keys
      {repeat_line("# comment", 40) + "[server]\nport = 1\n", false},
      {repeat_line("# comment", 38) + "[server]\nport = 1\n", true},
      {repeat_line("", 38) + "[server]\nport = 1\n", true},
      {repeat_line("", 39) + "[server]\nport = 1\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ca::is_config_like_text(c.text), c.expected) << c.text;
}

TEST(ContentAnalyzerDocument, Category) {
  const ca::ContentAnalyzer analyzer;
  struct Case {
    const char* text;
    std::optional<Category> expected;
  };
  const Case cases[] = {
      {"Traceback (most recent call last):", Category::PythonTraceback},
      {"kubectl get pods", Category::DockerK8s},
      {"npm ERR! code ELIFECYCLE", Category::Node},  // 0.4479: over the threshold
      {"Compiling foo 0.1.0", std::nullopt},         // cargo, but only 0.2284
      {"Compiling demo crate", Category::Cargo},     // 0.5967
      {"dotnet test x", Category::DotNet},           // anchor
      {"error[E0308]: mismatched types", Category::Cargo},
      {"upstream connect error", std::nullopt},      // generic_text
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(analyzer.document_category(c.text), c.expected) << c.text;
}

TEST(ContentAnalyzerDocument, Skin) {
  const ca::ContentAnalyzer analyzer;
  struct Case {
    const char* text;
    std::optional<Category> expected;
  };
  const Case cases[] = {
      {"Jan 12 10:00:01 server1 sshd[1234]: Accepted publickey for root from 10.0.0.1 port 22", Category::Syslog},
      {"Running with gitlab-runner 16.0 on docker runner", Category::CiLog},
      {"{\"insertId\":\"abc\",\"jsonPayload\":{\"severity\":\"ERROR\"}}", Category::CloudLog},
      {"GET /index.html HTTP/1.1 200 Mozilla", std::nullopt},  // web_log is no skin
      {"Traceback (most recent call last):", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(analyzer.document_skin(c.text), c.expected) << c.text;
}

TEST(ContentAnalyzerSlice, Hints) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(hints("[package]\nname = \"demo\"\n"), V{"toml_ini"});
  // INI-like wins over an anchor.
  EXPECT_EQ(hints("error[E0308]: mismatched types\n[section]\nkey = value\n"), V{"toml_ini"});
  EXPECT_EQ(hints("error[E0308]: mismatched types\n"), V{"rust_go"});
  EXPECT_EQ(hints("Test run for /x/App.Tests.dll\n"), V{"dotnet"});
  EXPECT_EQ(hints("npm ERR! code ELIFECYCLE"), (V{"nodejs", "node_error"}));
  EXPECT_EQ(hints("kubectl get pods"), V{"kubernetes_docker"});
  EXPECT_EQ(hints("Traceback (most recent call last):"), V{"python_traceback"});
  EXPECT_EQ(hints("Compiling foo 0.1.0"), V{});  // below 0.4
  EXPECT_EQ(hints("upstream connect error"), V{});
  EXPECT_EQ(hints(""), V{});
  // The answer is a static list: the same storage every time.
  Slice slice;
  slice.content = "kubectl get pods";
  const ca::ContentAnalyzer analyzer;
  EXPECT_EQ(analyzer.candidate_plugins_for_slice(slice).data(), analyzer.candidate_plugins_for_slice(slice).data());
}

// Hints are recalled for slices that differ only in their numbers: the
// answers agree with the leading-line tests and the model asked afresh, for
// shapes that each of them decides, numbers anywhere in them.
TEST(ContentAnalyzerSlice, RecalledHintsAgreeWithAFreshAnswer) {
  namespace cc = plovarine::core::content_classifier;
  auto fresh = [](const std::string& text) -> std::span<const std::string_view> {
    static constexpr std::string_view kToml[] = {"toml_ini"};
    if (ca::is_config_like_text(text)) return kToml;
    if (const auto anchored = ca::anchored_category(text)) return cc::candidate_plugins(*anchored);
    const cc::Classification c = cc::features::classifier().classify(text);
    if (c.confidence >= ca::kMinConfidence && c.category != Category::GenericText) return cc::candidate_plugins(c.category);
    return {};
  };
  const std::vector<std::string> shapes = {
      "[server{}]\nport = {}\n",
      "port{} = {}\nhost = h{}\n",
      "key = {}\nname{} = x\nuser = {}\n",
      "error[E{}]: mismatched types at {}:{}\n",
      "{} dotnet test App{}.csproj\n",
      "  dotnet test App{}.csproj\n",
      "Test run for /bin/net{}/App.Tests.dll\n",
      "npm ERR! code {} ELIFECYCLE\n",
      "src/a{}.c:{}:{}: warning: unused variable [-Wunused-variable]\n   {} | int x{};",
      "kubectl get pods -n k{}s {} restarts",
      "Traceback (most recent call last):\n  line {}\n",
      "{}",
  };
  const std::vector<std::string> numbers = {"0", "1", "7", "42", "0308", "123456789"};
  std::uint64_t seed = 7;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  const ca::ContentAnalyzer analyzer;
  for (int round = 0; round < 3000; ++round) {
    const std::string& shape = shapes[next() % shapes.size()];
    const std::string text = plovarine::test_support::fill_numbers(shape, numbers, next);
    Slice slice;
    slice.content = text;
    const auto got = analyzer.candidate_plugins_for_slice(slice);
    const auto want = fresh(text);
    ASSERT_EQ(std::vector<std::string_view>(got.begin(), got.end()),
              std::vector<std::string_view>(want.begin(), want.end()))
        << text;
  }
}

// The bits name exactly the lists the analyzer can answer with.
TEST(ContentAnalyzerHints, AnswersNamingMatchesTheLists) {
  using plovarine::core::content_classifier::candidate_plugins;
  using plovarine::core::content_classifier::kCategoryCount;
  std::vector<std::string_view> names = {"toml_ini", "no_such_plugin", "generic_text", "", "toml_inx",
                                         "a_plugin_name_longer_than_any_the_lists_hold"};
  for (std::size_t c = 0; c < kCategoryCount; ++c) {
    for (const auto name : candidate_plugins(static_cast<Category>(c))) names.push_back(name);
  }
  for (const auto name : names) {
    std::uint64_t expected = name == "toml_ini" ? 1 : 0;
    for (std::size_t c = 0; c < kCategoryCount; ++c) {
      const auto list = candidate_plugins(static_cast<Category>(c));
      if (std::find(list.begin(), list.end(), name) != list.end()) expected |= std::uint64_t{1} << (1 + c);
    }
    EXPECT_EQ(ca::ContentAnalyzer::answers_naming(name), expected) << name;
  }
  // Two categories share the rust_go list; node's list names two plugins.
  EXPECT_EQ(std::popcount(ca::ContentAnalyzer::answers_naming("rust_go")), 2);
  EXPECT_EQ(ca::ContentAnalyzer::answers_naming("nodejs"), ca::ContentAnalyzer::answers_naming("node_error"));
}

TEST(ContentAnalyzerWindow, CutsAtACharacterBoundary) {
  // Short inputs stay whole; invalid bytes are replaced.
  EXPECT_EQ(ca::document_window("abc"), "abc");
  EXPECT_EQ(ca::document_window("a\xFF" "b"), "a\xEF\xBF\xBD" "b");

  const std::string ascii(70000, 'a');
  EXPECT_EQ(ca::document_window(ascii).size(), 65536u);

  // A three-byte character over the 65536th byte is left out whole.
  for (std::size_t before : {65535u, 65534u, 65533u}) {
    std::string text(before, 'a');
    text += "\xE4\xB8\xAD";  // 中
    text += std::string(100, 'b');
    const std::string window = ca::document_window(text);
    const std::size_t expected = before + 3 <= 65536 ? before + 3 : before;
    EXPECT_EQ(window.size(), expected) << before;
    EXPECT_EQ(window, text.substr(0, expected)) << before;
  }

  // Stray continuation bytes at the cut are not a character: cut as is.
  std::string stray(65535, 'a');
  stray += std::string(4, '\x80');
  const std::string window = ca::document_window(stray);
  EXPECT_EQ(window, std::string(65535, 'a') + "\xEF\xBF\xBD");
}

}  // namespace
