// A window and a serial port for programs that run without either: the
// benchmarks and the fuzz targets. The window keeps texts and reports
// message boxes on demand; the port has nothing attached.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/serial_port.h"
#include "core/window.h"

// Keeps only control texts and message box texts. Every other setter does nothing, and every
// getter returns a fixed value whatever was set.
class Null_Window : public Window {
 public:
  // Message boxes shown so far, in order.
  std::vector<std::string> boxes;

  void Set_Text(Ctl c, const std::string& text) override { texts_[c] = text; }
  // This uses find rather than operator[], so reading a control that was never set returns an
  // empty string without adding it to the map.
  std::string Text(Ctl c) override {
    const auto it = texts_.find(c);
    return it == texts_.end() ? std::string() : it->second;
  }
  void Set_Enabled(Ctl, bool) override {}
  bool Enabled(Ctl) override { return true; }
  void Set_Visible(Ctl, bool) override {}
  bool Visible(Ctl) override { return true; }
  void Set_Checked(Ctl, bool) override {}
  bool Checked(Ctl) override { return false; }
  void Set_Fore_Color(Ctl, Rgb) override {}
  Rgb Fore_Color(Ctl) override { return {}; }
  void Set_Progress(int) override {}
  int Progress() override { return 0; }
  void List_Clear(Ctl) override {}
  void List_Add(Ctl, const std::string&) override {}
  // Lists never hold entries: the count is 0, the index is -1 and items are empty.
  int List_Count(Ctl) override { return 0; }
  std::string List_Item(Ctl, int) override { return {}; }
  int List_Index(Ctl) override { return -1; }
  void Set_List_Index(Ctl, int) override {}
  void Set_Title(const std::string&) override {}
  Msg_Result Message_Box(const std::string& text, Msg_Buttons buttons, Msg_Icon,
                         const std::string&) override {
    boxes.push_back(text);
    // Yes/No and Yes/No/Cancel boxes are answered No, where Fake_Window says Yes, and other button
    // sets get Ok. The text is recorded first.
    return buttons == Msg_Buttons::Yes_No || buttons == Msg_Buttons::Yes_No_Cancel ? Msg_Result::No
                                                                                   : Msg_Result::Ok;
  }
  // Input boxes answer with an empty string, and file dialogs with nullopt.
  std::string Input_Box(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  std::optional<std::string> File_Dialog(const File_Dialog_Request&) override {
    return std::nullopt;
  }
  // Returns at once, and no call count is kept.
  void Process_Events() override {}
  void Beep() override {}
  void Set_Clipboard(const std::string&) override {}
  // No document is ever opened; the call reports failure.
  bool Open_Document(const std::string&) override { return false; }
  void End_Program() override {}

 private:
  std::map<Ctl, std::string> texts_;
};

// Every open fails, so the port never reports itself open. Writes are discarded, reads and
// Bytes_Waiting give 0, and no port names are listed.
class Null_Port : public SerialPort {
 public:
  bool Open_Port(const std::string&) override { return false; }
  void Close_Port() override {}
  bool Port_Is_Open() override { return false; }
  bool Apply_Settings(const std::string&) override { return false; }
  void Baud_Rate(int) override {}
  void Write_Bytes(const std::uint8_t*, std::size_t) override {}
  std::size_t Bytes_Waiting() override { return 0; }
  std::size_t Read_Bytes(std::uint8_t*, std::size_t) override { return 0; }
  void Mode_Line(bool) override {}
  void Reset_Line(bool) override {}
  bool Switch_Input() override { return false; }
  int Port_Count() override { return 0; }
  std::string Port_Name(int) override { return {}; }
  // Returns at once, as no byte ever arrives.
  void Wait_Readable(int) override {}
};
