#include "core/files.h"

#include <sys/stat.h>

bool Regular_File_Exists(const std::string& name) {
  if (name.empty()) return false;
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
