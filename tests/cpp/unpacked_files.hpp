// Reading installed files the sweeps take from the packages' file lists.
#pragma once

#include <zlib.h>

#include <filesystem>
#include <string>

namespace plovarine::test_support {

// The bytes of a file, unpacked where gzip packed it (a manual page, a
// changelog): zlib passes a plain file through as it is.
inline std::string read_unpacked(const std::filesystem::path& p) {
  gzFile gz = gzopen(p.c_str(), "rb");
  if (gz == nullptr) return {};
  std::string out;
  char buf[1 << 16];
  for (int n; (n = gzread(gz, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  gzclose(gz);
  return out;
}

}  // namespace plovarine::test_support
