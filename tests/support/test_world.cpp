/*
 * Ini reads through the program's own reader, and any box that reader raises makes the answer
 * "<missing>".
 */
#include "test_world.h"

std::string Program_Folder::Ini(const std::string& section, const std::string& key) const {
  Fake_Window quiet;
  const std::string value = Cut_Nul(Read_Ini(quiet, Path("boot.ini"), section, key));
  return quiet.boxes.empty() ? value : "<missing>";
}
