#include "mainwindow/command_line.h"

#include <string_view>

#include "core/text.h"
#include "core/window.h"
#include "settings/settings_store.h"

namespace {

constexpr std::string_view File_Option = "-FILE";

// The value of the digits at the start of a short text, blanks ignored
// wherever they stand; 0 when it starts with no digit.
int Leading_Digits(std::string_view value) {
  int n = 0;
  for (char ch : value) {
    if (ch == ' ' || ch == '\t') continue;
    if (ch < '0' || ch > '9') break;
    n = n * 10 + (ch - '0');
  }
  return n;
}

}  // namespace

std::string Command_Line_Text(const std::vector<std::string>& args) {
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (arg == File_Option && i + 1 < args.size()) {
      arg += "\"" + args[++i] + "\"";
    } else if (arg.size() > File_Option.size() &&
               arg.compare(0, File_Option.size(), File_Option) == 0 &&
               arg[File_Option.size()] != '"') {
      arg = std::string(File_Option) + "\"" + arg.substr(File_Option.size()) + "\"";
    }
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

void Read_Command_Line(Context& c, const std::string& text) {
  // The file name is taken from the bytes as they came: on Linux a name is
  // those bytes, and any decoding could name another file. The values that
  // are only shown or counted are read from a copy fit to be shown, in which
  // a byte that is no UTF-8 counts as one character. Both hold the switch
  // texts in the same order, as no ASCII byte is ever replaced.
  const std::string shown = Shown_Utf8(text);
  const std::string_view v(shown);
  const std::string_view raw(text);
  std::string problems;

  if (const auto p = v.find("-COM"); p != std::string_view::npos) {
    // Only what the port box shows: every operation opens the stored port.
    c.w.Set_Text(Ctl::CMB_COMPORT, Utf8_Left(v.substr(p + 4), 5));
  }

  if (const auto p = v.find("-FLASH"); p != std::string_view::npos) {
    const std::string value = Utf8_Left(v.substr(p + 6), 2);
    const int position = Leading_Digits(value);
    if (position < c.w.List_Count(Ctl::CMB_Flashtyp)) {
      // Raises the box's click event, which loads the type.
      c.w.Set_List_Index(Ctl::CMB_Flashtyp, position);
    } else {
      problems += "-FLASH" + value + ": diesen Flashtyp gibt es nicht.\r\n";
    }
  }

  if (const auto p = raw.find(File_Option); p != std::string_view::npos) {
    // The character after the switch is skipped whatever it is.
    const std::size_t skip = p + File_Option.size();
    const std::size_t start = skip + Utf8_Char_Length(raw, skip);
    const auto q = raw.find('"', start);
    if (q != std::string_view::npos) {
      c.w.Set_Text(Ctl::TXT_Flashfile, std::string(raw.substr(start, q - start)));
    } else {
      problems += "-FILE: der Dateiname steht nicht in Anführungszeichen.\r\n";
    }
  }

  if (raw.find("-PROG") != std::string_view::npos) c.s.Auto_Program = true;
  if (raw.find("-END") != std::string_view::npos) c.s.End_After_Flash = true;

  if (!problems.empty()) {
    std::string message = "Fehler in der Kommandozeile:\r\n\n" + problems;
    if (c.s.Auto_Program) {
      c.s.Auto_Program = false;
      message += "\nDer Flashvorgang wird nicht automatisch gestartet.";
    }
    c.w.Message_Box(message, Msg_Buttons::Ok, Msg_Icon::Exclamation, "Achtung");
  }
}

void mnu_create_batch_Click(Context& c) {
  const int position = c.w.List_Index(Ctl::CMB_Flashtyp);
  // -FLASH carries two digits; a line for no type or a position beyond 99
  // would choose another type when read back.
  if (position < 0 || position > 99) {
    c.w.Message_Box(position < 0
                        ? "Bitte zuerst einen Flashtyp auswählen."
                        : "Dieser Flashtyp kann in der Kommandozeile nicht angegeben werden.",
                    Msg_Buttons::Ok, Msg_Icon::Information, "Kommandozeilenaufruf");
    return;
  }
  const std::string file = c.w.Text(Ctl::TXT_Flashfile);
  // A name that is not UTF-8 cannot go onto the clipboard as text; the line
  // would name another file, which an unattended run would then look for.
  if (!Is_Valid_Utf8(file)) {
    c.w.Message_Box("Der Name der Zieldatei kann in der Kommandozeile nicht angegeben werden.",
                    Msg_Buttons::Ok, Msg_Icon::Information, "Kommandozeilenaufruf");
    return;
  }
  const std::string flash = std::to_string(position);
  // The stored port whole, as the operations open it.
  const std::string port = Cut_Nul(Ini_Read_Whole(c, "COM", "comport"));
  const std::string line = "\"" + c.s.Program_Dir + "/dare.dav\" -COM" + port + " -FLASH" + flash +
                           " -FILE\"" + file + "\" -PROG -END";
  c.w.Set_Clipboard(line);
  c.w.Message_Box("Für die aktuellen Einstellungen wurde folgende Kommandozeile generiert:\r\n\n" +
                      line + "\r\n\nDer Ausdruck wurde in die Zwischenablage kopiert.",
                  Msg_Buttons::Ok, Msg_Icon::Information, "Kommandozeilenaufruf");
}
