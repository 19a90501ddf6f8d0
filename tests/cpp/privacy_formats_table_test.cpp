// The credential formats of the shared tables (the folder "shared" beside
// the repository; a CI checkout has a copy beside the clone) against the
// redaction's own table: every row is known by its name, its example is
// redacted, and a format of a fixed length knows the example by its shape
// and takes no body one shorter or one longer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/privacy_plugin/types.hpp"

namespace {

using namespace plovarine::plugins::privacy;

std::filesystem::path shared_dir() {
  const std::filesystem::path repo = std::filesystem::path(PLOVARINE_FIXTURES_DIR).parent_path().parent_path();
  for (std::filesystem::path p = repo.parent_path();; p = p.parent_path()) {
    if (std::filesystem::is_regular_file(p / "shared" / "secret-formats.tsv")) return p / "shared";
    if (p == p.parent_path()) return {};
  }
}

using Row = std::map<std::string, std::string>;

// The rows by their header's names; "␤" in an example is a line break.
std::vector<Row> read_table(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Row> rows;
  std::vector<std::string> header;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    if (header.empty()) {
      header = cells;
      continue;
    }
    Row row;
    for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i) row[header[i]] = cells[i];
    for (std::size_t at; (at = row["example"].find("\xE2\x90\xA4")) != std::string::npos;) {
      row["example"].replace(at, 3, "\n");
    }
    rows.push_back(row);
  }
  return rows;
}

bool is_number(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

TEST(PrivacyFormats, EveryRowOfTheSharedTableIsKnownByItsShape) {
  const std::filesystem::path dir = shared_dir();
  ASSERT_FALSE(dir.empty()) << "no shared/secret-formats.tsv beside the repository or above it";
  const std::vector<Row> rows = read_table(dir / "secret-formats.tsv");
  ASSERT_GT(rows.size(), 100u);
  for (const Row& row : rows) {
    const std::string& name = row.at("name");
    const std::string& example = row.at("example");
    SCOPED_TRACE(name);
    const std::string line = example + "\n";
    if (name.find("public") != std::string::npos) {
      // A public key, listed for completeness: it stays.
      EXPECT_FALSE(format_entry(name).has_value());
      EXPECT_EQ(BUILTIN_REDACTOR.redact_text(line), line);
      continue;
    }
    const std::optional<FormatEntry> entry = format_entry(name);
    ASSERT_TRUE(entry.has_value()) << "not in the formats' table";
    EXPECT_NE(BUILTIN_REDACTOR.redact_text(line), line);
    if (!entry->shaped) continue;
    EXPECT_TRUE(holds_format(name, example));
    if (is_number(row.at("length")) && row.at("structure") == "-") {
      EXPECT_FALSE(holds_format(name, example.substr(0, example.size() - 1))) << "one short";
      EXPECT_FALSE(holds_format(name, example + example.back())) << "one long";
    }
  }
}

}  // namespace
