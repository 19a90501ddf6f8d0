// The document and SQL plugins claim documents only: a slice of a program
// (Python, C++, shell, Go, a Makefile) is no TOML, YAML, JSON or SQL text and
// comes back as written, while configuration files, YAML and JSON documents
// and SQL sessions keep their compact forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app/types.hpp"
#include "core/compression_pipeline/types.hpp"
#include "plugin_harness.hpp"
#include "plugins/json_plugin/types.hpp"
#include "plugins/sql_plugin/types.hpp"
#include "plugins/toml_ini_plugin/types.hpp"
#include "plugins/yaml_plugin/types.hpp"
#include "test_support.hpp"

namespace {

using namespace plovarine::core;
using plovarine::testing::PluginHarness;
namespace fs = std::filesystem;
namespace pd = plugin_dispatcher;

// A slice as the pipeline hands it over: `partial` when it is one piece of
// a longer text.
pd::DetectResult detect(const pd::Plugin& plugin, std::string_view text, bool partial) {
  // The harness fills in the slice and only `partial` is set by hand, so two rows with the same
  // text could differ in that flag alone.
  auto slice = PluginHarness::slice_of(text);
  slice.partial = partial;
  return plugin.detect(slice);
}

// One row of a claim table: a text, how it is offered, and the answer wanted. `name` only labels a
// failure; "psql as a superuser" stands in both the TOML and the SQL table, with opposite answers
// for different texts.
struct ClaimCase {
  const char* name;
  std::string text;
  // Passed to detect only. The compress check in expect_claims hands over the text without it.
  bool partial;
  // The value `matched` must have. When false it also switches on the check that compress leaves
  // the text as it is, for the plugins held to that.
  bool claimed;
};

// Runs up to two checks a row, and the two conditions together leave no row unchecked. A claimed
// row is checked for detection alone, so nothing here looks at its compact form. An unclaimed row
// is checked both ways for yaml, by compress alone for json, and by detect alone for toml_ini and
// sql. A plugin with another name would get both checks.
void expect_claims(const pd::Plugin& plugin, const std::vector<ClaimCase>& cases) {
  PluginHarness h;
  for (const auto& c : cases) {
    // The JSON plugin may take an indented bracketed text, as long as it
    // keeps it as written.
    if (plugin.name() != "json" || c.claimed) {
      // For json only claimed rows get here, so for that plugin this asks for a match and never
      // for a refusal.
      EXPECT_EQ(detect(plugin, c.text, c.partial).matched, c.claimed) << c.name;
    }
    // What is not claimed is not rewritten either, should it be offered.
    if (!c.claimed && plugin.name() != "toml_ini" && plugin.name() != "sql") {
      // toml_ini and sql are left out, so their tables ask nothing of compress on a refused text.
      // What they do to program text within a whole run is covered by SourceFilesAreNotRewritten.
      EXPECT_EQ(h.compress(plugin, c.text), c.text) << c.name;
    }
  }
}

TEST(DocumentClaims, TomlIniTakesConfigurationLayoutOnly) {
  const plovarine::plugins::toml_ini_plugin::TomlIniPlugin plugin;
  // The rows come in near pairs that a looser or stricter rule would upset. Keys indented under
  // "[server]" at the margin are claimed, while an example whose "[sec1]" is itself indented is
  // refused. Comments are accepted below a table header, but the rows with a comment and no header
  // are refused; hence the claimed row whose "#" signs all lie inside strings. In the psql row,
  // "shop=# SELECT 1;" has the look of a key followed by a comment.
  expect_claims(plugin, {
      {"assignments in a method", "        self._current_indent = 0\n        self._level = 0\n        self._action_max_length = 0\n",
       false, false},
      {"class constants", "    _LF = 1\n    _CR = 2\n    _CRLF = 4", true, false},
      {"Go const block", "\tO_RDONLY = 0x0\n\tO_WRONLY = 0x1\n\tO_RDWR   = 0x2\n", false, false},
      {"INI example in a docstring", "        [sec1]\n        a = 1\n        [sec2]\n        a = 2\n", true, false},
      {"module constants, a comment", "# Rounding\nROUND_DOWN = 'ROUND_DOWN'\nROUND_HALF_UP = 'ROUND_HALF_UP'\nROUND_UP = 'ROUND_UP'\n",
       false, false},
      {"constants with a trailing comment", "MINYEAR = 1\nMAXYEAR = 9999\n_MAXORDINAL = 3652059  # date.max.toordinal()\n", false,
       false},
      {"aligned constants in a longer file", "ST_MODE  = 0\nST_INO   = 1\nST_DEV   = 2\nST_NLINK = 3", true, false},
      {"Makefile variables", "# install modes\nDIRMODE=\t755\nEXEMODE=\t755\nFILEMODE=\t644", true, false},
      {"shell settings", "MACHINE=\"x86_64\"\nOS=\"linux-gnu\"\nCC=\"gcc\"", true, false},
      {"psql as a superuser", "shop=# SELECT 1;\nshop=# SELECT 2;\nshop=# SELECT 3;\n", false, false},
      // configuration files
      {"whole file of keys", "name = \"app\"\nversion = \"1.0\"\nedition = \"2021\"\n", false, true},
      {"table of a longer file, with comments", "# the server\n[server]\nport = 8080 # default\nhost = \"x\"", true, true},
      {"keys indented under a table", "[server]\n  port = 8080\n  host = \"x\"\n", true, true},
      {"sub-table indented under its parent", "[servers]\n  [servers.alpha]\n  ip = \"10.0.0.1\"\n", true, true},
      {"a hash inside a string is no comment", "color = \"#fff\"\nsize = 3\nname = 'a#b'\n", false, true},
  });
  // Two hashes, of which only the last counts: the one on the third line lies inside the
  // triple-quoted string opened on the second, and "# here" follows the value 2 after that string
  // has closed.
  EXPECT_TRUE(plovarine::plugins::toml_ini_plugin::holds_comment("a = 1\ns = \"\"\"x\n# in a string\"\"\"\nb = 2 # here\n"));
  // Three hashes, one in each kind of string: double-quoted, single-quoted, and triple-quoted over
  // two lines. The last is the hard one, since "#3" begins its line and is known to be text only
  // if the open string is carried over the line break.
  EXPECT_FALSE(plovarine::plugins::toml_ini_plugin::holds_comment("a = \"#1\"\nb = '#2'\nc = '''\n#3'''\n"));
}

TEST(DocumentClaims, YamlTakesADocumentAtTheMarginWithoutFoldedProse) {
  const plovarine::plugins::yaml_plugin::YamlPlugin plugin;
  // Starting at the margin is not enough for a claim: the usage text, the class fields and the
  // changelog all do and are refused. A refused row must also come out of compress unchanged. The
  // claimed rows are all whole texts, so this table does not settle what happens to a piece of a
  // YAML document.
  expect_claims(plugin, {
      {"docstring fields", "    msg: The unformatted error message\n    doc: The JSON document being parsed\n"
                           "    pos: The start index of doc where parsing failed\n    lineno: The line corresponding to pos\n"
                           "    colno: The column corresponding to pos",
       true, false},
      {"docstring arguments", "            seq1: The first sequence to compare.\n            seq2: The second sequence to compare.\n"
                              "            seq_type: The expected datatype of the sequences, or None if no\n"
                              "                    datatype should be enforced.\n            msg: Optional message.",
       true, false},
      {"indented list", "    - add, subtract timedelta\n    - unary plus, minus, abs\n    - compare to timedelta\n"
                        "    - multiply, divide by int",
       true, false},
      {"usage text with wrapped option lines", "Usage: lcf [options] dest_file src_dir\nOptions:\n"
                                               "     -h,     --help          print this message\n"
                                               "     -n,     --no-action     Dry run.\nmode: fast\n",
       false, false},
      // A value wrapped onto the next line is the same value on one line.
      {"a key's text folded onto the next line", "name: app\nsummary: a long text that goes on\n  over the next line\n"
                                                 "owner: ops\nlevel: 3\n",
       false, true},
      {"docstring list under headings", "- address family:\n        - AF_INET{,6}: IP (Internet Protocol) sockets\n"
                                        "        - AF_UNIX: Unix domain sockets\n- socket type:\n"
                                        "        - SOCK_STREAM (reliable stream, e.g. TCP)\n        - SOCK_DGRAM (datagrams)\n",
       true, false},
      {"class fields", "class ParsedRequirement(NamedTuple):\n    name: str\n    url: str\n    extras: List[str]\n"
                       "    specifier: str\n",
       true, false},
      {"changelog entries", "- Fix a crash when the cache is empty: the loader retried\n- Speed: faster start\n"
                            "- Docs: a new page\n- Build: newer compiler\n",
       true, false},
      // documents
      {"document", "name: app\nreplicas: 3\nports:\n  - 80\n  - 443\n", false, true},
      {"workflow whose script holds a colon", "name: ci\non: push\njobs:\n  test:\n    steps:\n      - run: |\n"
                                              "          echo the step: one\n          make test\n      - name: done\n",
       false, true},
      {"document after a marker and a comment", "---\n# deployment\nname: app\nreplicas: 3\nimage: nginx\nport: 80\n", false,
       true},
  });
}

TEST(DocumentClaims, JsonKeepsTheIndentationOfWhatItTakes) {
  const plovarine::plugins::json_plugin::JsonPlugin plugin;
  // For the refused rows only the output is checked, whatever detect answers: "      { }" must
  // keep its indentation and the space between its braces, and the indented document its line
  // breaks. A leading newline does not count as indentation, as the last row is claimed.
  expect_claims(plugin, {
      {"empty C++ body", "      { }", true, false},
      {"empty body after a tab", "\t    { }", true, false},
      {"indented Python list", "        [1]", true, false},
      {"indented document", "  {\n    \"a\": 1,\n    \"b\": 2\n  }\n", false, false},
      {"document", "{\n  \"a\": 1,\n  \"b\": 2\n}\n", false, true},
      {"document after a blank line", "\n{\"a\": 1}", false, true},
  });
}

TEST(DocumentClaims, SqlTakesTextThatReadsAsSql) {
  const plovarine::plugins::sql::SqlPlugin plugin;
  // A leading keyword does not make a statement: "update() {", "insert(size_type" and "select (fd
  // + 1" are calls or definitions. The keyword has to come with its clause, which may stand on a
  // later line, as SET does after UPDATE. Tags such as "UPDATE 17" and "COMMIT" are refused by
  // themselves, but claimed in the migration output, where "ALTER TABLE" is among them.
  expect_claims(plugin, {
      {"shell function named update",
       "update() {\n\techo >&2 \"Warning: 'apt-key update' is deprecated\"\n\texit 0\n}\n", false, false},
      {"C++ insert overload", "      insert(size_type __pos, size_type __n, _CharT __c)\n"
                              "      { return _M_replace_aux(_M_check(__pos, \"basic_string::insert\"),\n"
                              "\t\t\t      size_type(0), __n, __c); }",
       true, false},
      {"C++ delete", "      if (__p)\n        delete __p;\n      __p = 0;\n      select(__n, 0, 0, 0, &__tv);\n", true, false},
      {"GNU-style call", "  select (fd + 1, &set, NULL, NULL, &tv);\n  update (state);\n", true, false},
      {"docstring", "        \"\"\"alias [name [command [parameter parameter ...] ]]\n"
                    "        Create an alias called 'name' that executes 'command'.  The\n"
                    "        command must *not* be enclosed in quotes.\n",
       true, false},
      {"Python calls", "        update = kwargs.setdefault\n        update('conflict_handler', container.conflict_handler)\n"
                       "        update('prefix_chars', container.prefix_chars)\n",
       true, false},
      {"opcodes in a doctest", "    >>> for opcode in s.get_opcodes():\n     equal a[0:8] b[0:8]\n    insert a[8:8] b[8:17]\n"
                               "     equal a[8:29] b[17:38]",
       true, false},
      {"shell select builtin", "      select select_result\n      do\n\tcase $select_result in\n"
                               "\t\"\") echo >&2 \"Please enter a number in range.\" ;;\n",
       true, false},
      {"prose", "Select the rows you want, then update the view and delete the old file.", false, false},
      {"command tags alone", "BEGIN\nUPDATE 17\nINSERT 0 3\nDELETE 2\nCOMMIT\n", false, false},
      // SQL
      {"statement", "SELECT id, name FROM users WHERE id = 42", false, true},
      {"statement over lines", "select id\n  from users\n where id = 42", false, true},
      {"statement with its end", "SELECT version();\n-- which server", false, true},
      {"update and its set", "UPDATE users\n   SET name = 'ann'\n WHERE id = 7;", false, true},
      {"dump", "DROP TABLE IF EXISTS `users`;\nCREATE TABLE `users` (\n  `id` int NOT NULL\n);\n", true, true},
      {"schema statements", "CREATE OR REPLACE TEMP VIEW v AS SELECT 1;\nCREATE UNIQUE INDEX i ON t (a);", false, true},
      {"insert modifiers", "INSERT OR IGNORE INTO t VALUES (1);\nreplace into t values (2);", false, true},
      {"delete", "DELETE FROM sessions WHERE expires < now();", false, true},
      {"truncate", "TRUNCATE sessions;\n-- emptied for the next run", false, true},
      {"psql as a superuser", "shop=# ALTER TABLE orders ADD COLUMN note text;\nALTER TABLE\n", false, true},
      {"mysql", "mysql> select name from users where id = 3;", false, true},
      {"migration output", "BEGIN\nALTER TABLE\nUPDATE 17\nCOMMIT\n", false, true},
  });
}

// psql's command tags are the server's answer: their counts stay, also
// after a statement left without its ";".
TEST(DocumentClaims, SqlCommandTagsKeepTheirCounts) {
  // shorten is called directly, so neither detection nor the harness plays a part in what is
  // compared.
  const plovarine::plugins::sql::SqlPlugin plugin;
  struct Case {
    std::string in, out;
  };
  // The first text is tags alone and must come back byte for byte. In the second, the literals of
  // the statements turn into "?" ('none', 'x' and 5) while the 17 between them stays. The ALTER
  // TABLE line has no ";", so a reader that waits for one would take "UPDATE 17" for part of that
  // statement and replace its number.
  const Case cases[] = {
      {"BEGIN\nALTER TABLE\nUPDATE 17\nINSERT 0 3\nDELETE 2\nCOPY 1200\nMERGE 4\nSELECT 5\nCOMMIT\n",
       "BEGIN\nALTER TABLE\nUPDATE 17\nINSERT 0 3\nDELETE 2\nCOPY 1200\nMERGE 4\nSELECT 5\nCOMMIT\n"},
      {"ALTER TABLE orders ADD COLUMN note text DEFAULT 'none'\nUPDATE 17\nUPDATE orders SET note = 'x' WHERE id = 5;\n",
       "ALTER TABLE orders ADD COLUMN note text DEFAULT '?'\nUPDATE 17\nUPDATE orders SET note = '?' WHERE id = ?;\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(plugin.shorten(c.in), c.out) << c.in;
}

// --- Real source files through the whole registry -------------------------

using plovarine::test_support::read_file;

// Returns the first n lines with their newlines. For "a\nb\nc" and n = 2, pos goes 0, 2, 4 and the
// result is "a\nb\n". A text with fewer lines comes back whole, and an empty one stays empty.
std::string first_lines(const std::string& text, int n) {
  std::size_t pos = 0;
  for (int i = 0; i < n && pos < text.size(); ++i) {
    const std::size_t nl = text.find('\n', pos);
    // The case without a newline needs its own branch: npos + 1 wraps to 0, which would send pos
    // back to the start and lose the lines already counted.
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return text.substr(0, pos);
}

// Passes everything to the plugin it wraps and notes each slice whose
// result differs from it.
class Watch final : public pd::Plugin {
 public:
  // Takes over the wrapped plugin but only refers to the list, which must outlive the wrapper.
  Watch(std::unique_ptr<pd::Plugin> inner, std::vector<std::string>& changed) : inner_(std::move(inner)), changed_(changed) {}
  // Name, priority, trigger literals and the rest are answered by the wrapped plugin, so the
  // pipeline treats the wrapper as it would the original. A virtual method with a default body
  // added to Plugin must be forwarded here too, or the wrapper would answer with the default and
  // the run would no longer show the real behaviour.
  std::string_view name() const override { return inner_->name(); }
  std::uint8_t priority() const override { return inner_->priority(); }
  pd::DetectResult detect(const pd::Slice& s) const override { return inner_->detect(s); }
  std::span<const std::string_view> trigger_literals() const override { return inner_->trigger_literals(); }
  // Forwarded without being noted. A wrapped plugin that calls its own compress from
  // compress_with_context does not pass through here, so such a change is noted once, by the
  // method below.
  pd::PluginResult compress(const pd::CompressContext& c) const override { return inner_->compress(c); }
  // Runs the wrapped plugin first, then joins the values of its tokens and compares them with the
  // slice. How the text is cut into tokens does not matter: a plugin that splits a slice and
  // alters nothing is not noted.
  pd::PluginResult compress_with_context(const pd::CompressContext& c) const override {
    auto result = inner_->compress_with_context(c);
    std::string out;
    if (result) {
      for (const auto& t : result->tokens) out += t.value.view();
    }
    // The test of `result` is needed here again: a failed call leaves `out` empty, which would
    // differ from any slice that is not empty and be noted as a change.
    if (result && out != c.slice.content) {
      std::lock_guard lock(mutex_);
      // Keeps the text that went in, not what came out, cut to 300 bytes so that a large slice
      // does not flood the test log. substr stops at the end of a shorter one.
      changed_.push_back(std::string(name()) + " changed:\n" + std::string(c.slice.content.substr(0, 300)));
    }
    // Handed on as received, so watching does not alter what the pipeline goes on to do.
    return result;
  }
  std::optional<std::string> decompress(std::string_view t, const pd::Dictionary& d) const override { return inner_->decompress(t, d); }
  std::span<const pd::DecoderLinePrefix> decoder_line_prefixes() const override { return inner_->decoder_line_prefixes(); }
  bool decodes_lines_alone() const override { return inner_->decodes_lines_alone(); }
  std::vector<std::string_view> next_plugins() const override { return inner_->next_plugins(); }

 private:
  std::unique_ptr<pd::Plugin> inner_;
  // Owned by document_changes, and shared by all the wrappers made in one call.
  std::vector<std::string>& changed_;
  mutable std::mutex mutex_;
};

// What the document and SQL plugins changed of the text's slices.
std::vector<std::string> document_changes(const std::string& text) {
  // These must equal what each plugin's name() returns. A plugin renamed without a change here
  // would go unwatched, and the test would pass without looking at it.
  static const std::set<std::string_view> kWatched = {"toml_ini", "yaml", "json", "sql"};
  // Declared before the pipeline and therefore destroyed after it: the wrappers inside the
  // pipeline hold a reference to this list.
  std::vector<std::string> changed;
  // A new set for each call, since the plugins are moved into the pipeline. The whole registry
  // runs, so the four watched plugins compete for slices with all the others as in real use.
  auto plugins = plovarine::cli::app::get_plugins();
  for (auto& p : plugins) {
    // The wrapper takes the place of its plugin in the same position, which keeps the registry's
    // order.
    if (kWatched.contains(p->name())) p = std::make_unique<Watch>(std::move(p), changed);
  }
  compression_pipeline::CompressionPipeline pipeline({}, std::move(plugins), metrics::MetricsCollector({}));
  // Without this check a run that fails early would return an empty list and pass for a text left
  // alone.
  EXPECT_TRUE(pipeline.compress_str(text));
  return changed;
}

// Files these plugins used to rewrite pieces of; the committed slices below
// stand in where a file is missing.
const char* const kSourceFiles[] = {
    "/usr/lib/python3.11/argparse.py",      "/usr/lib/python3.11/token.py",        "/usr/lib/python3.11/stat.py",
    "/usr/lib/python3.11/opcode.py",        "/usr/lib/python3.11/_pyio.py",        "/usr/lib/python3.11/zipfile.py",
    "/usr/lib/python3.11/json/decoder.py",  "/usr/lib/python3.11/unittest/case.py", "/usr/lib/python3.11/traceback.py",
    "/usr/lib/python3.11/pdb.py",           "/usr/lib/python3.11/difflib.py",      "/usr/lib/python3.11/datetime.py",
    "/usr/lib/python3.11/logging/handlers.py", "/usr/lib/python3.11/doctest.py",   "/usr/lib/python3.11/enum.py",
    "/usr/lib/python3.11/config-3.11-x86_64-linux-gnu/Makefile",
    "/usr/include/c++/12/bits/unique_lock.h", "/usr/include/c++/12/bits/basic_string.h", "/usr/include/c++/12/bits/random.h",
    "/usr/include/zlib.h",                  "/usr/bin/apt-key",                    "/usr/bin/tzselect",
    "/usr/bin/bashbug",                     "/usr/sbin/remove-shell",
};

// Program text in shapes that resemble documents: runs of assignments, an empty "{ }" body, a
// function named update, docstring lines of the form "name: text". They are tested on every
// machine, also where the files above exist.
const char* const kCommittedSlices[] = {
    "class HelpFormatter(object):\n\n    def __init__(self):\n        self._current_indent = 0\n        self._level = 0\n"
    "        self._action_max_length = 0\n\n        self._root_section = self._Section(self, None)\n",
    "# Indices for stat struct members in the tuple returned by os.stat()\n\nST_MODE  = 0\nST_INO   = 1\nST_DEV   = 2\n"
    "ST_NLINK = 3\nST_UID   = 4\n\n# Extract bits from the mode\n\ndef S_IMODE(mode):\n    return mode & 0o7777\n",
    "package unix\n\nconst (\n\tO_RDONLY = 0x0\n\tO_WRONLY = 0x1\n\tO_RDWR   = 0x2\n)\n",
    "      unique_lock() noexcept\n      : _M_device(0), _M_owns(false)\n      { }\n\n      explicit unique_lock(mutex_type& __m)\n"
    "      : _M_device(std::__addressof(__m)), _M_owns(false)\n      {\n\tlock();\n\t_M_owns = true;\n      }\n",
    "update() {\n\techo >&2 \"Warning: 'apt-key update' is deprecated\"\n\texit 0\n}\n",
    "# Modes for directories, executables and data files created by the\n# install process.\nDIRMODE=\t755\nEXEMODE=\t755\n"
    "FILEMODE=\t644\n\nall: build_all\n",
    "class JSONDecodeError(ValueError):\n    \"\"\"Subclass of ValueError with the following additional properties:\n\n"
    "    msg: The unformatted error message\n    doc: The JSON document being parsed\n    pos: The start index of doc where "
    "parsing failed\n    lineno: The line corresponding to pos\n    colno: The column corresponding to pos\n\n    \"\"\"\n",
};

TEST(DocumentClaims, SourceFilesAreNotRewritten) {
  std::vector<std::string> texts(std::begin(kCommittedSlices), std::end(kCommittedSlices));
  for (const char* path : kSourceFiles) {
    // Which files exist depends on the machine, and a missing one is skipped without a message.
    // The committed slices are then the only input that is certain.
    if (!fs::is_regular_file(path)) continue;
    const std::string whole = read_file(path);
    texts.push_back(whole);
    // The beginning is tested as a text of its own, since a shorter text may be sliced differently
    // from the whole file. A file of at most 150 lines is simply tested twice.
    texts.push_back(first_lines(whole, 150));
  }
  for (const auto& text : texts) {
    // Each text gets its own pipeline, so one text cannot affect the next. ADD_FAILURE does not
    // end the test, so a single run reports the changes in all texts, each with the size of its
    // text to tell a whole file from its beginning.
    for (const auto& change : document_changes(text)) ADD_FAILURE() << change << "\n(in a text of " << text.size() << " bytes)";
  }
}

}  // namespace
