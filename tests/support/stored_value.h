// What an ini file holds for a key, read from its bytes apart from the
// program's reader, so that a test does not take the reader's word for what
// was written.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The text after the first "key=" up to the next CR; "<none>" when the file
// does not hold "key=".
inline std::string Stored_Value(const std::string& ini_path, const std::string& key) {
  std::ifstream in(ini_path, std::ios::binary);
  std::ostringstream o;
  o << in.rdbuf();
  const std::string text = o.str();
  const std::string start = key + "=";
  const std::size_t at = text.find(start);
  if (at == std::string::npos) return "<none>";
  const std::size_t from = at + start.size();
  return text.substr(from, text.find('\r', at) - from);
}
