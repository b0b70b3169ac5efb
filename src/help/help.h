// The help and information windows as plain data and small rules: the
// information window's lines, the start-up notice's texts and its check box,
// the two picture guides with their tabs, texts and picture clicks, and
// where the windows place themselves. The Qt windows (help/qt) only show
// what is given here.
#pragma once

#include <string>
#include <vector>

#include "core/shared.h"

// --- information window Form2 ------------------------------------------------

struct Info_Line {
  const char* text;
  bool grey;  // an area that cannot be written: the system's grey-text colour
};
// The window's texts, top to bottom.
const std::vector<Info_Line>& Info_Lines();
inline constexpr int Info_Width_Twips = 5505;
inline constexpr int Info_Height_Twips = 4755;

// --- start-up notice Form4 ---------------------------------------------------

extern const char* const Notice_Title;        // "Benutzerinformation"
extern const char* const Notice_Help_Hint;    // Label1
extern const char* const Notice_Driver_Hint;  // Label2
extern const char* const Notice_Check_Text;   // Check1
extern const char* const Ok_Text;             // Command1 of both windows

// Every click on the notice's check box, unticking or ticking it again:
// show_info becomes "0". The box can only switch the notice off.
void Check1_Click(Context& c);

// --- picture guides Form3 and Form5 -----------------------------------------

enum class Guide { HC11, AVR };

// One block of a tab: a heading (may be empty), its explanation (lines
// separated by '\n'), and the numbers of the pictures shown beside it.
struct Guide_Section {
  std::string heading;
  std::string text;
  std::vector<int> pictures;
  bool warning = false;  // shown as a caution
};

struct Guide_Tab {
  std::string caption;
  std::vector<Guide_Section> sections;
};

struct Guide_Content {
  std::string title;
  std::vector<Guide_Tab> tabs;  // "Einstellungen", "Anschluß", "Update", "Optionen"
};

const Guide_Content& Guide_Of(Guide g);

// The picture asset (an SVG resource name) behind a guide's picture number;
// empty for a number the guide does not have.
std::string Guide_Picture_Asset(Guide g, int picture);

extern const char* const Guide_Setting_Message;    // "... gewünschte Einstellung ..."
extern const char* const Guide_Key_Press_Message;  // "... den  Tastendruck ..."
extern const char* const Guide_Message_Title;      // "Information"

// The message that a click on a guide's picture shows (information icon,
// title Guide_Message_Title); nullptr for a picture that shows none.
const char* Guide_Picture_Message(Guide g, int picture);

// --- placement ----------------------------------------------------------------

struct Point {
  int left = 0;
  int top = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A window of the given size centred on the screen.
Point Centred(int screen_width, int screen_height, int width, int height);

// Where a newly created guide goes and where it moves the main window: the
// guide at the right edge of the screen, margin from the edge and from the
// top; the main window just left of it, or at margin from the left edge
// when it does not fit there. The main window's top is not changed. All
// values in one unit (twips, or pixels with the margin in pixels).
struct Guide_Placement {
  Point guide;
  int main_left = 0;
};
Guide_Placement Place_Guide(int screen_width, int guide_width, int main_width, int margin);
inline constexpr int Guide_Margin_Twips = 100;
