// The command-line switches and the generated command line.
#include <gtest/gtest.h>

#include "by_id_port.h"
#include "form_fixture.h"
#include "mainwindow/command_line.h"

namespace {

// Checks the command line in both directions: Read_Command_Line turns a switch text into the port
// box, the chosen flash type, the file box and the Auto_Program and End_After_Flash flags;
// Command_Line_Text joins shell arguments back into such a text; mnu_create_batch_Click builds a
// line from the current settings and puts it on the clipboard. The fixture fills the type list and
// counts clicks on the type box, so a test can check that choosing a type also runs its click
// handler. The table tests reset every box and flag before each case, so one case's result cannot
// pass for the next one's.
class Command_Line_Test : public Form_Test {
 protected:
  Command_Line_Test() {
    // Twelve entries give indices 0 to 11, so -FLASH11 is the highest type that exists and
    // -FLASH12 is reported as unknown.
    for (int i = 0; i < 12; ++i) w.List_Add(Ctl::CMB_Flashtyp, "Typ " + std::to_string(i));
    w.on_click[Ctl::CMB_Flashtyp] = [this] { ++type_clicks; };
  }
  int type_clicks = 0;
};

TEST_F(Command_Line_Test, Switches) {
  // Put into both boxes before each case; finding it there afterwards shows that no switch touched
  // the box.
  const std::string unchanged = "<unverändert>";
  struct Case {
    std::string text;
    std::string port_box;
    // -1 means no type chosen, and then no click on the type box is expected.
    int type;
    std::string file_box;
    bool prog, end;
    // clang-format off
  } cases[] = {
      {"", unchanged, -1, unchanged, false, false},
      {"-prog -end -com1 -flash02 -file\"a\"", unchanged, -1, unchanged, false, false},
      // A generated line read back: the name and one blank fill the five
      // characters; one digit and the blank before -FILE give that digit.
      {"\"/opt/ost/dare.dav\" -COMCOM1 -FLASH3 -FILE\"/home/a b/fw 1.hex\" -PROG -END", "COM1 ", 3,
       "/home/a b/fw 1.hex", true, true},
      {"-FLASH11", unchanged, 11, unchanged, false, false},
      {"-FLASH 7 -PROG", unchanged, 7, unchanged, true, false},
      {"-FLASH1", unchanged, 1, unchanged, false, false},
      {"-FLASHx5", unchanged, 0, unchanged, false, false},
      {"-FLASH", unchanged, 0, unchanged, false, false},
      {"-FLASH04 -FLASH09", unchanged, 4, unchanged, false, false},
      {"-COM/dev/ttyUSB0", "/dev/", -1, unchanged, false, false},
      {"-COMab", "ab", -1, unchanged, false, false},
      {"-COM", "", -1, unchanged, false, false},
      {"-COMÄÖÜßxyz", "ÄÖÜßx", -1, unchanged, false, false},
      // The switches in any order, -PROG without -END.
      {"-PROG -FILE\"x.hex\" -COMCOM2", "COM2", -1, "x.hex", true, false},
      // A switch text inside the file name counts as that switch.
      {"-FILE\"/fw/-PROG/a.hex\"", unchanged, -1, "/fw/-PROG/a.hex", true, false},
      {"-FILE\"/fw/neu-END.hex\" -PROG", unchanged, -1, "/fw/neu-END.hex", true, true},
      // The character after -FILE is skipped whatever it is.
      {"-FILEx\"abc\"", unchanged, -1, "", false, false},
      {"-FILE\"\"", unchanged, -1, "", false, false},
      {"-FILE\"Grüße.hex\"", unchanged, -1, "Grüße.hex", false, false},
      {"-FILEä\"", unchanged, -1, "", false, false},
      // A name is the bytes the file system holds: Latin-1 stays Latin-1.
      {"-FILE\"/fw/Gr\xFC\xDF" "e.hex\"", unchanged, -1, "/fw/Gr\xFC\xDF" "e.hex", false, false},
      {"-FILE\"/fw/fw\xE4.hex\" -PROG -END", unchanged, -1, "/fw/fw\xE4.hex", true, true},
      // A stray byte after -FILE is one character, skipped.
      {"-FILE\xE4" "a\xE4.hex\"", unchanged, -1, "a\xE4.hex", false, false},
      // The port box only shows: a stray byte is one character, shown as U+FFFD.
      {"-COM\xE4" "COM12", "\xEF\xBF\xBD" "COM1", -1, unchanged, false, false},
  };
  // clang-format on
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    // Reset here rather than once before the loop, because a case that sets a value would
    // otherwise leave it for the next case to find.
    w.Set_Text(Ctl::CMB_COMPORT, unchanged);
    w.Set_Text(Ctl::TXT_Flashfile, unchanged);
    w.Set_List_Index(Ctl::CMB_Flashtyp, -1);
    type_clicks = 0;
    s.Auto_Program = s.End_After_Flash = false;

    Read_Command_Line(c, k.text);

    EXPECT_EQ(w.Text(Ctl::CMB_COMPORT), k.port_box);
    EXPECT_EQ(w.List_Index(Ctl::CMB_Flashtyp), k.type);
    // A type chosen from the line must run the type box's handler exactly once, as a user's choice
    // would; -FLASH04 -FLASH09 still counts one click.
    EXPECT_EQ(type_clicks, k.type >= 0 ? 1 : 0);
    EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), k.file_box);
    EXPECT_EQ(s.Auto_Program, k.prog);
    EXPECT_EQ(s.End_After_Flash, k.end);
  }
  // The streamed text is built only when the check fails, so boxes[0] is never read from an empty
  // list.
  EXPECT_TRUE(w.boxes.empty()) << w.boxes[0].text;
  // -COM neither opens nor stores a port.
  EXPECT_TRUE(port.events.empty());
  // After cases that named COM1, COM2 and /dev/ the stored comport is still /dev/ttyUSB0.
  EXPECT_EQ(Ini("COM", "comport"), "/dev/ttyUSB0");
}

// A bad value stops the automatic write even when -PROG is given, while -END is still taken and a
// good -FLASH03 before a bad -FILE still chooses type 3.
TEST_F(Command_Line_Test, BadValuesAreReportedAndStopTheUnattendedWrite) {
  struct Case {
    std::string text;
    const char* detail;
    int type;
    std::string file_box;
    bool end;
  } cases[] = {
      {"-FLASH12 -PROG -END", "-FLASH12: diesen Flashtyp gibt es nicht.", -1, "alt.hex", true},
      {"-FILE\"/fw/a.hex -PROG", "-FILE: der Dateiname steht nicht in Anführungszeichen.", -1,
       "alt.hex", false},
      {"-PROG -FLASH03 -FILE", "-FILE: der Dateiname steht nicht in Anführungszeichen.", 3,
       "alt.hex", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    // A known old name, so the case can show that a bad -FILE leaves it in place instead of
    // clearing it.
    w.Set_Text(Ctl::TXT_Flashfile, "alt.hex");
    w.Set_List_Index(Ctl::CMB_Flashtyp, -1);
    w.boxes.clear();
    s.Auto_Program = s.End_After_Flash = false;

    Read_Command_Line(c, k.text);

    EXPECT_EQ(w.List_Index(Ctl::CMB_Flashtyp), k.type);
    EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), k.file_box);
    EXPECT_FALSE(s.Auto_Program);
    EXPECT_EQ(s.End_After_Flash, k.end);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].text, std::string("Fehler in der Kommandozeile:\r\n\n") + k.detail +
                                   "\r\n\nDer Flashvorgang wird nicht automatisch gestartet.");
    EXPECT_EQ(w.boxes[0].title, "Achtung");
  }
  // Without -PROG only the problem is named.
  w.boxes.clear();
  // Without -PROG the box ends after the problem with one line break and no sentence about the
  // write.
  Read_Command_Line(c, "-FLASH99");
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text,
            "Fehler in der Kommandozeile:\r\n\n-FLASH99: diesen Flashtyp gibt es nicht.\r\n");
}

// A name that follows -FILE, attached or as the next argument, gets quotes because the shell
// removed them; text that is already quoted, a bare -FILE and the lower-case -file stay as they
// are, and bytes that are not UTF-8 pass through unchanged.
TEST(Command_Line_Text, RebuildsTheQuotesTheShellRemoved) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"-PROG", "-END"}, "-PROG -END"},
      {{"-COMCOM1", "-FLASH3", "-FILE/home/a b/fw.hex", "-PROG"},
       "-COMCOM1 -FLASH3 -FILE\"/home/a b/fw.hex\" -PROG"},
      {{"-FILE", "/home/a b/fw.hex", "-END"}, "-FILE\"/home/a b/fw.hex\" -END"},
      {{"-FILE\"/x.hex\""}, "-FILE\"/x.hex\""},
      {{"-FILE"}, "-FILE"},
      {{"-file/x.hex"}, "-file/x.hex"},
      {{"-FILE/x\xE4.hex"}, "-FILE\"/x\xE4.hex\""},
      {{"-FILE", "/x\xE4.hex", "-PROG"}, "-FILE\"/x\xE4.hex\" -PROG"},
      {{"-COM\xFF", "-FLASH1"}, "-COM\xFF -FLASH1"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Command_Line_Text(k.args), k.text);
  }
}

// The name holds a blank and the text "-END"; as in the Switches table, that text still sets
// End_After_Flash.
TEST_F(Command_Line_Test, ArgumentsReadLikeTheCommandLine) {
  const std::string text =
      Command_Line_Text({"-FLASH10", "-FILE", "/home/b c/fw -END.hex", "-PROG"});
  Read_Command_Line(c, text);
  EXPECT_EQ(w.List_Index(Ctl::CMB_Flashtyp), 10);
  EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), "/home/b c/fw -END.hex");
  EXPECT_TRUE(s.Auto_Program);
  EXPECT_TRUE(s.End_After_Flash);
}

TEST_F(Command_Line_Test, GeneratedLineGoesToTheClipboard) {
  // The generated line below names /dev/ttyUSB0, the stored port, not this text.
  w.Set_Text(Ctl::CMB_COMPORT, "/dev/ttyS0");  // the box's text is not used
  w.Set_List_Index(Ctl::CMB_Flashtyp, 4);
  w.Set_Text(Ctl::TXT_Flashfile, "/home/a b/fw.hex");

  mnu_create_batch_Click(c);

  // dir is the fixture's program directory; the program's path is quoted because it may contain
  // blanks, and -PROG -END are always appended.
  const std::string line =
      "\"" + dir + "/dare.dav\" -COM/dev/ttyUSB0 -FLASH4 -FILE\"/home/a b/fw.hex\" -PROG -END";
  EXPECT_EQ(w.clipboard, line);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text,
            "Für die aktuellen Einstellungen wurde folgende Kommandozeile generiert:\r\n\n" + line +
                "\r\n\nDer Ausdruck wurde in die Zwischenablage kopiert.");
  EXPECT_EQ(w.boxes[0].title, "Kommandozeilenaufruf");
  EXPECT_EQ(w.boxes[0].icon, Msg_Icon::Information);
  EXPECT_EQ(w.boxes[0].buttons, Msg_Buttons::Ok);
}

TEST_F(Command_Line_Test, GeneratedLineNamesTheStoredPortWhole) {
  // The stored name goes into the line unshortened, unlike the five characters that reading a line
  // puts in the port box.
  const std::string port_name = By_Id_Port_Name(117);
  Write_Boot_Ini_With({{"COM", "comport", port_name}});
  w.Set_List_Index(Ctl::CMB_Flashtyp, 4);
  w.Set_Text(Ctl::TXT_Flashfile, "/fw/neu.hex");

  mnu_create_batch_Click(c);

  EXPECT_EQ(w.clipboard, "\"" + dir + "/dare.dav\" -COM" + port_name +
                             " -FLASH4 -FILE\"/fw/neu.hex\" -PROG -END");
}

TEST_F(Command_Line_Test, GeneratedLineReadBackChoosesTheSameTypeAndFile) {
  // A one-digit and two two-digit numbers, including the highest entry, 11, so the written and
  // read number formats must agree.
  for (int type : {0, 9, 11}) {
    SCOPED_TRACE(type);
    w.Set_List_Index(Ctl::CMB_Flashtyp, type);
    w.Set_Text(Ctl::TXT_Flashfile, "/fw/neu.hex");
    mnu_create_batch_Click(c);
    const std::string line = w.clipboard;
    w.Set_List_Index(Ctl::CMB_Flashtyp, -1);
    w.Set_Text(Ctl::TXT_Flashfile, "");
    // The program's own path stands before the switches.
    Read_Command_Line(c, line.substr(line.find(" -COM") + 1));
    EXPECT_EQ(w.List_Index(Ctl::CMB_Flashtyp), type);
    EXPECT_EQ(w.Text(Ctl::TXT_Flashfile), "/fw/neu.hex");
  }
}

TEST_F(Command_Line_Test, NoLineForATypeTheSwitchCannotName) {
  // Ninety more entries make 102, so indices 100 and 101 exist in the list but go past the two
  // digits that -FLASH can carry.
  for (int extra = 0; extra < 90; ++extra) w.List_Add(Ctl::CMB_Flashtyp, "mehr");
  struct Case {
    int type;
    const char* message;
  } cases[] = {{-1, "Bitte zuerst einen Flashtyp auswählen."},
               {100, "Dieser Flashtyp kann in der Kommandozeile nicht angegeben werden."}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.type);
    w.Set_List_Index(Ctl::CMB_Flashtyp, k.type);
    w.boxes.clear();
    w.clipboard = "vorher";
    // A refused line must leave whatever was on the clipboard.
    mnu_create_batch_Click(c);
    EXPECT_EQ(w.clipboard, "vorher");
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].text, k.message);
  }
  // 99 is the highest index that still fits the switch.
  w.Set_List_Index(Ctl::CMB_Flashtyp, 99);
  mnu_create_batch_Click(c);
  EXPECT_NE(w.clipboard.find(" -FLASH99 "), std::string::npos);
}

TEST_F(Command_Line_Test, NoLineForANameThatIsNotUtf8) {
  // On the clipboard the name could only stand decoded, naming another file
  // (here "/fw/fwä.hex", which may well exist beside it).
  w.Set_List_Index(Ctl::CMB_Flashtyp, 4);
  w.Set_Text(Ctl::TXT_Flashfile, "/fw/fw\xE4.hex");
  w.clipboard = "vorher";
  mnu_create_batch_Click(c);
  EXPECT_EQ(w.clipboard, "vorher");
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text,
            "Der Name der Zieldatei kann in der Kommandozeile nicht angegeben werden.");
  EXPECT_EQ(w.boxes[0].title, "Kommandozeilenaufruf");
}

TEST_F(Command_Line_Test, MissingComportLeavesItsValueEmpty) {
  // The read error comes first in its own box, then the line is still generated with an empty -COM
  // value and shown in a second box.
  Write_Boot_Ini_With({{"COM", "comport", "<missing>"}});
  w.Set_List_Index(Ctl::CMB_Flashtyp, 0);
  mnu_create_batch_Click(c);
  EXPECT_NE(w.clipboard.find("\" -COM -FLASH0 -FILE\""), std::string::npos);
  ASSERT_EQ(w.boxes.size(), 2u);
  EXPECT_EQ(w.boxes[0].text, "Fehler beim Lesen der INI-Datei >comport<");
}

}  // namespace
