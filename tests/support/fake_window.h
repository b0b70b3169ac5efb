// A window for tests: remembers every control's state, records the message
// boxes it was asked to show and answers them, its dialogs too, from queues
// the test fills.
// Every text it is given must be UTF-8, except the file names in the text
// boxes; a test that gives it other bytes fails.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/window.h"

struct Shown_Box {
  std::string text;
  Msg_Buttons buttons;
  Msg_Icon icon;
  std::string title;
};

class Fake_Window : public Window {
 public:
  Fake_Window();

  // --- answers the test gives ---------------------------------------------
  // Answers to message boxes, in order; when empty, Ok (or Yes for Yes/No).
  std::deque<Msg_Result> box_answers;
  std::deque<std::string> input_answers;
  std::deque<std::optional<std::string>> dialog_answers;
  // Runs on every Process_Events (the test's stand-in for clicks and the
  // timer arriving while an operation waits).
  std::function<void()> on_events;
  // Click events of the boxes, raised by Set_List_Index.
  std::map<Ctl, std::function<void()>> on_click;

  // --- what happened ----------------------------------------------------
  std::vector<Shown_Box> boxes;
  std::vector<File_Dialog_Request> dialogs;
  std::vector<std::string> inputs;  // prompts of the input boxes
  std::vector<std::string> opened_documents;
  bool open_document_result = true;
  long events_processed = 0;
  int beeps = 0;
  std::string clipboard;
  std::string title;
  bool ended = false;
  // Every text the status panel showed, in order.
  std::vector<std::string> status_history;
  std::vector<int> progress_history;

  // --- Window ---------------------------------------------------------------
  void Set_Text(Ctl c, const std::string& text) override;
  std::string Text(Ctl c) override { return state_[c].text; }
  void Set_Enabled(Ctl c, bool on) override { state_[c].enabled = on; }
  bool Enabled(Ctl c) override { return state_[c].enabled; }
  void Set_Visible(Ctl c, bool on) override { state_[c].visible = on; }
  bool Visible(Ctl c) override { return state_[c].visible; }
  void Set_Checked(Ctl c, bool on) override { state_[c].checked = on; }
  bool Checked(Ctl c) override { return state_[c].checked; }
  void Set_Fore_Color(Ctl c, Rgb color) override { state_[c].color = color; }
  Rgb Fore_Color(Ctl c) override { return state_[c].color; }
  void Set_Progress(int value) override;
  int Progress() override { return progress_; }
  void List_Clear(Ctl c) override;
  void List_Add(Ctl c, const std::string& item) override;
  int List_Count(Ctl c) override { return static_cast<int>(state_[c].list.size()); }
  std::string List_Item(Ctl c, int index) override;
  int List_Index(Ctl c) override { return state_[c].index; }
  void Set_List_Index(Ctl c, int index) override;
  void Set_Title(const std::string& t) override;
  Msg_Result Message_Box(const std::string& text, Msg_Buttons buttons, Msg_Icon icon,
                         const std::string& title) override;
  std::string Input_Box(const std::string& prompt, const std::string& title,
                        const std::string& preset) override;
  std::optional<std::string> File_Dialog(const File_Dialog_Request& r) override;
  void Process_Events() override;
  void Beep() override { ++beeps; }
  void Set_Clipboard(const std::string& text) override;
  bool Open_Document(const std::string& path) override;
  void End_Program() override { ended = true; }

  // Texts of the boxes shown so far.
  std::vector<std::string> Box_Texts() const;

  // A test that loops more often than this has a wait that never idles.
  long max_events = 50'000'000;

 private:
  struct State {
    std::string text;
    bool enabled = true;
    bool visible = true;
    bool checked = false;
    Rgb color;
    std::vector<std::string> list;
    int index = -1;
  };
  std::map<Ctl, State> state_;
  int progress_ = 0;
};
