// Whole files as bytes, for tests: what a test puts in place for the program
// to read, and what the program left behind.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

// The bytes of a file; empty when it cannot be read.
inline std::string Read_File(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Creates or replaces a file with exactly these bytes, and the folders above
// it that are missing.
inline void Write_File(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file of the source tree (samples/boot.ini), by its path from the top.
inline std::string Source_Path(const std::string& relative) {
  return std::string(OST_SOURCE_DIR) + "/" + relative;
}
