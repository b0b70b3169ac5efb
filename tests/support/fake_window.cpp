/*
 * Each control's State lives in a map and is made with its defaults on first use. Message boxes,
 * input boxes and file dialogs are recorded and answered from the queues the test fills, with a
 * default once a queue is empty. Texts are checked for UTF-8 with a non-fatal gtest failure,
 * except in the two file name boxes. Process_Events throws once it has been called more than
 * max_events times.
 */
#include "fake_window.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/text.h"

namespace {

// Every text the program gives the window is UTF-8; only the text boxes take
// file names, which are whatever bytes the file system holds.
void Expect_Utf8(const std::string& text, const char* where) {
  // The failure does not stop the test, and the caller still stores the text.
  if (!Is_Valid_Utf8(text)) ADD_FAILURE() << where << " got bytes that are not UTF-8: " << text;
}

}  // namespace

Fake_Window::Fake_Window() {
  // Design-time state of the main window.
  state_[Ctl::BUT_Break].visible = false;
  state_[Ctl::SHP_Flashbutton].visible = false;
  state_[Ctl::TXT_Bootloader].visible = false;
  // The boxes start with this text but no selection, as their lists are still empty.
  state_[Ctl::CMB_COMPORT].text = "bitte wählen...";
  state_[Ctl::CMB_Flashtyp].text = "bitte wählen...";
}

void Fake_Window::Set_Text(Ctl c, const std::string& text) {
  if (c != Ctl::TXT_Flashfile && c != Ctl::TXT_Bootloader) Expect_Utf8(text, Ctl_Name(c));
  state_[c].text = text;
  // As in the real window: a box whose text equals an entry has that entry
  // selected, any other text selects none.
  if (c == Ctl::CMB_COMPORT || c == Ctl::CMB_Flashtyp) {
    auto& s = state_[c];
    // Only an exact match selects, and the first one found wins. With the list {"a","b"}, text "b"
    // gives index 1 and "c" gives -1; the text is kept either way.
    s.index = -1;
    for (std::size_t i = 0; i < s.list.size(); ++i) {
      if (s.list[i] == text) {
        s.index = static_cast<int>(i);
        break;
      }
    }
  }
  if (c == Ctl::LAB_Status) status_history.push_back(text);
}

void Fake_Window::List_Add(Ctl c, const std::string& item) {
  Expect_Utf8(item, Ctl_Name(c));
  state_[c].list.push_back(item);
}

void Fake_Window::Set_Title(const std::string& t) {
  Expect_Utf8(t, "the title");
  title = t;
}

void Fake_Window::Set_Clipboard(const std::string& text) {
  Expect_Utf8(text, "the clipboard");
  clipboard = text;
}

void Fake_Window::Set_Progress(int value) {
  progress_ = value;
  progress_history.push_back(value);
}

void Fake_Window::List_Clear(Ctl c) {
  state_[c].list.clear();
  state_[c].index = -1;
  state_[c].text.clear();
}

std::string Fake_Window::List_Item(Ctl c, int index) {
  const auto& l = state_[c].list;
  if (index < 0 || index >= static_cast<int>(l.size())) return {};
  return l[static_cast<std::size_t>(index)];
}

void Fake_Window::Set_List_Index(Ctl c, int index) {
  auto& s = state_[c];
  // An index of -1 deselects and leaves the text as it was. Any other index outside the list
  // throws, so a test sees the program choose a missing entry.
  if (index < -1 || index >= static_cast<int>(s.list.size())) {
    throw std::out_of_range("list index out of range");
  }
  s.index = index;
  if (index >= 0) s.text = s.list[static_cast<std::size_t>(index)];
  // The click handler runs after the index and text are set, so it reads the new selection.
  auto it = on_click.find(c);
  if (it != on_click.end() && it->second) it->second();
}

Msg_Result Fake_Window::Message_Box(const std::string& text, Msg_Buttons buttons, Msg_Icon icon,
                                    const std::string& t) {
  Expect_Utf8(text, "a message box");
  Expect_Utf8(t, "a message box's title");
  boxes.push_back({text, buttons, icon, t});
  if (!box_answers.empty()) {
    const Msg_Result r = box_answers.front();
    box_answers.pop_front();
    return r;
  }
  return (buttons == Msg_Buttons::Yes_No || buttons == Msg_Buttons::Yes_No_Cancel) ? Msg_Result::Yes
                                                                                   : Msg_Result::Ok;
}

std::string Fake_Window::Input_Box(const std::string& prompt, const std::string&,
                                   const std::string&) {
  Expect_Utf8(prompt, "an input box");
  inputs.push_back(prompt);
  if (input_answers.empty()) return {};
  std::string a = input_answers.front();
  input_answers.pop_front();
  return a;
}

std::optional<std::string> Fake_Window::File_Dialog(const File_Dialog_Request& r) {
  dialogs.push_back(r);
  if (dialog_answers.empty()) return std::nullopt;
  auto a = dialog_answers.front();
  dialog_answers.pop_front();
  return a;
}

void Fake_Window::Process_Events() {
  // The count rises before the check, so with the default limit the 50,000,001st call throws and
  // does not run on_events.
  if (++events_processed > max_events) throw std::runtime_error("wait loop never ends");
  if (on_events) on_events();
}

bool Fake_Window::Open_Document(const std::string& path) {
  opened_documents.push_back(path);
  return open_document_result;
}

std::vector<std::string> Fake_Window::Box_Texts() const {
  std::vector<std::string> out;
  for (const auto& b : boxes) out.push_back(b.text);
  return out;
}
