#include "mainwindow/file_choice.h"

#include "core/window.h"
#include "image/image_files.h"
#include "settings/settings_store.h"

void BUT_FileOpen_Click(Context& c) {
  c.s.Image_Reload = 1;

  File_Dialog_Request r;
  r.save = false;
  r.filter = "Bin\xC3\xA4r (*.bin) / Hex (*.hex)|*.bin;*.hex";
  r.filter_index = 1;
  r.file_name = c.s.Dialog_File_Name;
  r.must_exist = true;
  // A cancelled dialog chooses nothing; the file the box already names is
  // loaded again below all the same.
  const std::string chosen = c.w.File_Dialog(r).value_or("");
  if (!chosen.empty()) {
    c.s.Dialog_File_Name = chosen;
    Ini_Write(c, "PATH", "zielfile", chosen);
    c.w.Set_Text(Ctl::TXT_Flashfile, chosen);
  }

  c.w.Process_Events();

  if (Check_Ziel_Datei(c) == 0) {
    c.w.Set_Text(Ctl::LAB_Status, "Datei konnte nicht ge\xC3\xB6" "ffnet werden!");
    return;
  }
  c.s.Image_Reload = 0;
  Show_File_Info(c);
  c.w.Set_Text(Ctl::LAB_Status, "Datei ge\xC3\xB6" "ffnet");
  const std::string date = File_Date_Text(Text_Cut(c.w.Text(Ctl::TXT_Flashfile)));
  if (!date.empty()) c.s.Target_File_Date = date;
}

void TXT_Flashfile_Change(Context& c) { c.s.Image_Reload = 1; }

void TXT_Flashfile_GotFocus(Context& c) {
  if (c.w.Enabled(Ctl::BUT_FileOpen)) c.w.Set_Focus(Ctl::BUT_FileOpen);
}
