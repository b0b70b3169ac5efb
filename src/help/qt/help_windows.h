// The help and information windows on Qt: the information window Form2, the
// start-up notice Form4 and the picture guides Form3 (68HC11) and Form5
// (AVR). None of them is modal and none has an owner window; each is
// created when shown and destroyed when closed, and showing one that is
// already open only brings it forward.
#pragma once

#include "core/shared.h"
#include "help/help.h"

class QWidget;

// The main window's "Information" button: the frameless information window,
// centred on the screen; it closes with its "OK" button only.
QWidget* Show_Info_Window();

// The first paint of the main window when show_info was 1: the start-up
// notice "Benutzerinformation", centred. Its check box writes show_info
// through c; a click on its menu picture closes it and opens the 68HC11
// guide beside main_window. c and main_window must outlive the notice.
QWidget* Show_Start_Notice(QWidget* main_window, Context& c);

// The help menu's "Bedienung Motorola HC11" (Guide::HC11) and "Bedienung
// Atmel AVR" (Guide::AVR): the guide at the right edge of the primary
// screen, and main_window (may be null) moved to its left, once when the
// guide is created.
QWidget* Show_Guide(Guide g, QWidget* main_window);

// The help windows open now (null when closed), for tests.
QWidget* Open_Info_Window();
QWidget* Open_Start_Notice();
QWidget* Open_Guide(Guide g);

// Destroys every open help window at once (also run when the application
// quits).
void Close_Help_Windows();
