// Every board operation stopped short, from one table: a board that never
// answers, the user's break while it stays silent, the user's break during
// the transfer, and a board that falls silent during the transfer. Each way
// must end with its own text and status byte, the window idle again, the
// board handed back to its firmware, the port as the failure leaves it, and
// no more commands sent than the board confirmed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bootloader/operations/tools.h"
#include "bootloader/operations/write_job.h"
#include "core/wire.h"
#include "mainwindow/handlers.h"
#include "write_job_fixture.h"

using namespace wj;

namespace {

enum class Stop {
  Silent,              // the board never answers
  Break_While_Silent,  // it never answers, and the user breaks
  Break_In_Transfer,   // the user breaks while the first command waits
  Silent_In_Transfer,  // the board stops answering after a few commands
};

const char* Stop_Name(Stop stop) {
  switch (stop) {
    case Stop::Silent: return "Silent";
    case Stop::Break_While_Silent: return "BreakWhileSilent";
    case Stop::Break_In_Transfer: return "BreakInTransfer";
    case Stop::Silent_In_Transfer: return "SilentInTransfer";
  }
  return "?";
}

// How an operation hands the board back to its firmware.
enum class Hand_Back {
  Run_Command,      // "r" when the port is open, the lines left alone (AVR write job)
  Restart_If_Open,  // a reset pulse when the port is open (68HC11 write job)
  Restart,          // a reset pulse in any case
};

struct Outcome {
  std::string status;  // the status panel at the end
  std::string seen;    // a text it showed on the way; empty: none asked for
  int op_status;
  bool port_open;
};

class Stopped;

struct Operation {
  const char* name;
  bool hc11;
  void (*prepare)(Stopped&);  // the device type, files, the user's answers
  sim::Board_Options (*board)();
  void (*start)(Context&);
  // The transfer's command: its letter and length as the host writes it.
  char letter;
  std::size_t command_length;
  Hand_Back hand_back;
  // What the user is shown before the board is reached.
  std::vector<std::string> boxes;
  std::size_t dialogs;
  // A 68HC11 board that never answers is waited for until the user breaks.
  std::optional<Outcome> silent;
  Outcome break_while_silent, break_in_transfer, silent_in_transfer;
  // Commands the board answers before it falls silent; a board without
  // block commands is made to fall silent by fall_silent instead.
  long answered;
  void (*fall_silent)(Stopped&, sim::Board_Options&);
  // What only this operation leaves behind.
  void (*also)(Stopped&, Stop);
};

struct Stop_Case {
  const Operation* op;
  Stop stop;
};

void PrintTo(const Stop_Case& k, std::ostream* os) {
  *os << k.op->name << "_" << Stop_Name(k.stop);
}

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t p = text.find(part); p != std::string_view::npos; p = text.find(part, p + 1))
    ++n;
  return n;
}

const std::vector<std::string> Download_Lines = {"mode+", "reset-", "reset+", "reset-"};
const std::vector<std::string> Restart_Lines = {"mode-", "reset+", "reset-"};

const std::string Write_Question = "Wollen Sie das EEprom des µControllers wirklich überschreiben?";
const std::string Erase_Question = "Wollen Sie das EEprom des µControllers wirklich löschen?";

constexpr std::int64_t EE_Size = 512;
constexpr std::int64_t EE_Block = 128;

class Stopped : public Write_Job_Test, public ::testing::WithParamInterface<Stop_Case> {
 public:
  // The first AVR type with a small EEPROM, so that its transfers are few.
  void Small_EEprom() {
    Set_Ini("FLASH", "eesize 1", std::to_string(EE_Size));
    Set_Ini("FLASH", "blocksize 1", std::to_string(EE_Block));
    Choose_Type(Avr_Type);
  }

  // The window takes input again: the write button back, the break button
  // gone, every operation of the family on offer.
  void Expect_Window_Idle(bool hc11) {
    Expect_Idle();
    for (Ctl item : {Ctl::CMB_COMPORT, Ctl::TXT_Flashfile, Ctl::BUT_FileOpen, Ctl::CMD_RESCAN,
                     Ctl::CMD_USB, Ctl::MNU_Flash_Read, Ctl::MNU_Flash_Write, Ctl::MNU_EEprom_Read,
                     Ctl::MNU_EEprom_Write, Ctl::MNU_EEprom_Clear, Ctl::MNU_Reset}) {
      EXPECT_TRUE(w.Enabled(item)) << Ctl_Name(item);
    }
    EXPECT_EQ(w.Enabled(Ctl::MNU_ID), hc11);
  }

  // What the test does on every write, besides counting the commands.
  std::function<void(const std::string&)> on_write;
  double command_sent_at = 0;
};

sim::Board_Options Small_EEprom_Board() {
  sim::Board_Options o = Write_Job_Test::Avr_Board();
  o.eeprom_size = EE_Size;
  o.block_size = EE_Block;
  return o;
}

sim::Board_Options Late_Reply_Id_Board() {
  sim::Board_Options o = Write_Job_Test::Hc11_Id_Board();
  o.command_delay["i"] = 0.4;  // the reply is late
  return o;
}

const std::vector<Operation>& Operations() {
  // clang-format off
  static const std::vector<Operation> table = {
      {"WriteJobAvr", false,
       [](Stopped& t) {
         t.Choose_Type(Avr_Type);
         t.s.End_After_Flash = true;
       },
       [] { return Write_Job_Test::Avr_Board(); }, BUT_Flash_Click, Command_Write_Flash, 1 + Avr_Address_Bytes,
       Hand_Back::Run_Command, {}, 0,
       Outcome{"Initalisierung Bootlader fehlgeschlagen!", "", Op_Timeout, true},
       {"Aktion abgebrochen", "", Op_Broken, true},
       {"Aktion abgebrochen", "", Op_Broken, false},
       {"Fehler: TimeOut", "", Op_Timeout, false},
       3, nullptr,
       [](Stopped& t, Stop stop) {
         if (stop != Stop::Silent_In_Transfer) return;
         // The three blocks the board confirmed, and nothing else.
         std::vector<std::uint8_t> first_three(t.expected.size(), 0xFF);
         const auto blocks = t.Data_Blocks();
         ASSERT_GT(blocks.size(), 3u);
         for (std::size_t i = 0; i < 3; ++i) {
           std::copy_n(t.expected.begin() + blocks[i], Avr_Block, first_three.begin() + blocks[i]);
         }
         EXPECT_EQ(t.board->Flash(), first_three);
       }},

      {"WriteJobHc11", true,
       [](Stopped& t) {
         t.target = t.Make_File("HC11_Beispiel.hex", Read_File(Source_Path("samples/firmware/HC11_Beispiel.hex")));
         t.w.Set_Text(Ctl::TXT_Flashfile, t.target);
         t.Choose_Type(Hc11_Type);
         t.Install_Hc11_Loader();
         t.s.End_After_Flash = true;
       },
       Write_Job_Test::Hc11_Board, BUT_Flash_Click, Command_Write_Flash, 1 + Hc11_Address_Bytes,
       Hand_Back::Restart_If_Open, {}, 0,
       std::nullopt,
       {"Aktion abgebrochen", "", Op_Broken, true},
       {"Aktion abgebrochen", "", Op_Broken, false},
       {"Fehler: TimeOut", "", Op_Timeout, false},
       3, nullptr, nullptr},

      {"CompareAvr", false, [](Stopped& t) { t.Choose_Type(Avr_Type); },
       [] { return Write_Job_Test::Avr_Board(); }, MNU_Flash_Compare_Click, Command_Read_Flash,
       1 + Avr_Address_Bytes, Hand_Back::Restart, {}, 0,
       Outcome{"Bootloader Fehler!", "Initalisierung Bootlader fehlgeschlagen!", Op_Timeout, true},
       {"Aktion abgebrochen!", "Aktion abgebrochen", Op_Broken, true},
       {"Aktion abgebrochen!", "", Op_Broken, false},
       {"Flash Lesefehler!", "Fehler: TimeOut", Op_File_Error, false},
       2, nullptr, nullptr},

      {"FlashReadAvr", false, [](Stopped& t) { t.Choose_Type(Avr_Type); },
       [] { return Write_Job_Test::Avr_Board(); }, MNU_Flash_Read_Click, Command_Read_Flash,
       1 + Avr_Address_Bytes, Hand_Back::Restart, {}, 0,
       Outcome{"Initalisierung Bootlader fehlgeschlagen!", "", Op_Timeout, true},
       {"Aktion abgebrochen!", "Aktion abgebrochen", Op_Broken, true},
       {"Aktion abgebrochen!", "", Op_Broken, false},
       {"Fehler: TimeOut", "", Op_Timeout, false},
       3, nullptr, nullptr},

      {"EepromReadAvr", false, [](Stopped& t) { t.Small_EEprom(); }, Small_EEprom_Board,
       MNU_EEprom_Read_Click, Command_Read_EEprom, 1 + Avr_Address_Bytes, Hand_Back::Restart, {}, 0,
       Outcome{"Initalisierung Bootlader fehlgeschlagen!", "", Op_Timeout, true},
       {"Aktion abgebrochen!", "Aktion abgebrochen", Op_Broken, true},
       {"Aktion abgebrochen!", "", Op_Broken, false},
       {"Fehler: TimeOut", "", Op_Timeout, false},
       1, nullptr, nullptr},

      {"EepromWriteAvr", false,
       [](Stopped& t) {
         t.Small_EEprom();
         t.w.dialog_answers = {t.Make_File("ee.bin", std::string(EE_Size, '\x5A'))};
       },
       Small_EEprom_Board, MNU_EEprom_Write_Click, Command_Write_EEprom, 1 + Avr_Address_Bytes,
       Hand_Back::Restart, {Write_Question}, 1,
       Outcome{"Fehler: TimeOut", "Initalisierung Bootlader fehlgeschlagen!", Op_Timeout, true},
       {"Aktion abgebrochen", "", Op_Broken, true},
       {"Aktion abgebrochen", "", Op_Broken, false},
       {"Fehler: TimeOut", "", Op_Timeout, false},
       1, nullptr, nullptr},

      {"EepromEraseAvr", false, [](Stopped& t) { t.Small_EEprom(); }, Small_EEprom_Board,
       MNU_EEprom_Clear_Click, Command_Write_EEprom, 1 + Avr_Address_Bytes, Hand_Back::Restart,
       {Erase_Question}, 0,
       Outcome{"Fehler: TimeOut", "Initalisierung Bootlader fehlgeschlagen!", Op_Timeout, true},
       {"Aktion abgebrochen", "", Op_Broken, true},
       {"Aktion abgebrochen", "", Op_Broken, false},
       {"Fehler: TimeOut", "", Op_Timeout, false},
       1, nullptr,
       [](Stopped& t, Stop stop) {
         // The second block went out and was never answered; no third followed.
         if (stop == Stop::Silent_In_Transfer) {
           EXPECT_EQ(t.Addresses('E'), (std::vector<std::uint32_t>{0}));
         }
       }},

      {"ChipIdHc11", true,
       [](Stopped& t) {
         t.Choose_Type(Hc11_Type);
         t.Make_File("loader/hc11_id.bin", Write_Job_Test::Tagged_Loader("LOADER=ID"));
       },
       Late_Reply_Id_Board, MNU_ID_Click, Command_Identify, 1, Hand_Back::Restart, {}, 0,
       std::nullopt,
       {"Aktion abgebrochen!", "Aktion abgebrochen", Op_Broken, true},
       {"Aktion abgebrochen!", "Aktion abgebrochen", Op_Broken, false},
       {"Fehler: TimeOut", "", Op_Timeout, false},
       0,
       // A loader that does not know "i"; the test sends part of a reply.
       [](Stopped& t, sim::Board_Options&) {
         t.Make_File("loader/hc11_id.bin", Write_Job_Test::Tagged_Loader("LOADER=FLASH"));
         t.on_write = [&t](const std::string& bytes) {
           if (bytes != "i") return;
           t.command_sent_at = t.clock.Seconds();
           t.port.Reply_After(std::string("\x00\x01\x20", 3), 0.05);
         };
       },
       [](Stopped& t, Stop stop) {
         if (stop != Stop::Silent_In_Transfer) return;
         // The reply wait starts at a whole second: it ends between 0.5 and
         // 1.5 s after the command.
         ASSERT_GT(t.command_sent_at, 0);
         const Port_Event* close = t.Find(Port_Event::Kind::Close);
         ASSERT_NE(close, nullptr);
         EXPECT_GE(close->time - t.command_sent_at, 0.5);
         EXPECT_LE(close->time - t.command_sent_at, 1.5);
       }},
  };
  // clang-format on
  return table;
}

std::vector<Stop_Case> Cases() {
  std::vector<Stop_Case> out;
  for (const Operation& op : Operations()) {
    for (Stop stop : {Stop::Silent, Stop::Break_While_Silent, Stop::Break_In_Transfer,
                      Stop::Silent_In_Transfer}) {
      if (stop == Stop::Silent && !op.silent) continue;
      out.push_back({&op, stop});
    }
  }
  return out;
}

TEST_P(Stopped, SaysWhyAndLeavesTheWindowIdleAndTheBoardHandedBack) {
  const Operation& op = *GetParam().op;
  const Stop stop = GetParam().stop;
  const bool board_silent = stop == Stop::Silent || stop == Stop::Break_While_Silent;
  const Outcome& want = stop == Stop::Silent               ? *op.silent
                        : stop == Stop::Break_While_Silent ? op.break_while_silent
                        : stop == Stop::Break_In_Transfer  ? op.break_in_transfer
                                                           : op.silent_in_transfer;

  op.prepare(*this);
  sim::Board_Options o = op.board();
  o.silent = board_silent;
  if (stop == Stop::Silent_In_Transfer) {
    if (op.fall_silent) {
      op.fall_silent(*this, o);
    } else {
      o.stop_after_blocks = op.answered;
    }
  }
  Attach_Board(o);

  std::size_t commands = 0;
  std::string last_write;
  port.on_write = [&](const std::string& bytes) {
    if (bytes.size() == op.command_length && bytes[0] == op.letter) ++commands;
    last_write = bytes;
    if (on_write) on_write(bytes);
  };
  const double started = clock.Seconds();
  std::string status_at_break;
  w.on_events = [&] {
    bool press = false;
    if (stop == Stop::Break_While_Silent) {
      // The AVR hand-shake at its first wake-up word; the 68HC11 download
      // after a minute's wait for the bootstrap ROM.
      press = op.hc11 ? clock.Seconds() - started > 60.0 : Count(port.sent, Avr_Wake_Word) > 0;
    }
    if (stop == Stop::Break_In_Transfer) press = commands > 0;
    if (press && s.Op_Status != Op_Broken) {
      status_at_break = Status();
      BUT_Break_Click(c);
    }
  };
  op.start(c);
  w.on_events = nullptr;
  port.on_write = nullptr;

  // What the user is told.
  EXPECT_EQ(Status(), want.status);
  if (!want.seen.empty()) {
    EXPECT_TRUE(Status_Seen(want.seen)) << want.seen;
  }
  EXPECT_EQ(s.Op_Status, want.op_status);
  EXPECT_EQ(w.Box_Texts(), op.boxes);
  EXPECT_EQ(w.dialogs.size(), op.dialogs);
  EXPECT_FALSE(w.ended);
  Expect_Window_Idle(op.hc11);

  // What went to the board.
  if (board_silent) {
    EXPECT_EQ(port.sent.find(op.letter), std::string::npos);
  }
  switch (stop) {
    case Stop::Silent:
      EXPECT_EQ(commands, 0u);
      EXPECT_EQ(Count(port.sent, Avr_Wake_Word), 20u);  // boot_cycles 1 of the sample
      break;
    case Stop::Break_While_Silent:
      EXPECT_EQ(commands, 0u);
      if (op.hc11) {
        // Only the break ends the wait for the ROM; nothing was sent.
        EXPECT_EQ(status_at_break, "HC11-System resetten");
        EXPECT_TRUE(port.sent.empty());
      } else {
        EXPECT_EQ(Count(port.sent, Avr_Wake_Word), 1u);
      }
      break;
    case Stop::Break_In_Transfer: EXPECT_EQ(commands, 1u); break;
    case Stop::Silent_In_Transfer:
      EXPECT_EQ(commands, static_cast<std::size_t>(op.answered) + 1);
      break;
  }
  EXPECT_EQ(port.Port_Is_Open(), want.port_open);

  // How the board was handed back.
  std::vector<std::string> lines = op.hc11 ? Download_Lines : std::vector<std::string>{};
  if (op.hand_back == Hand_Back::Restart ||
      (op.hand_back == Hand_Back::Restart_If_Open && want.port_open)) {
    lines.insert(lines.end(), Restart_Lines.begin(), Restart_Lines.end());
  }
  EXPECT_EQ(Line_Events(), lines);
  EXPECT_EQ(last_write == std::string(1, Command_Run_Firmware),
            op.hand_back == Hand_Back::Run_Command && want.port_open)
      << "last written: " << last_write.substr(0, 16);
  if (op.hand_back != Hand_Back::Run_Command) {
    EXPECT_EQ(Commands().find(Command_Run_Firmware), std::string::npos);
  }

  if (op.also) op.also(*this, stop);
}

INSTANTIATE_TEST_SUITE_P(Operations, Stopped, ::testing::ValuesIn(Cases()), [](const auto& info) {
  return std::string(info.param.op->name) + "_" + Stop_Name(info.param.stop);
});

}  // namespace
