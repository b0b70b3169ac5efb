// The ground most tests stand on: a program folder of their own, the shared
// state that points at it, the fake window, the virtual clock, the fake port
// and the Context that joins them; on request a simulated board at the far
// end of the port.
//
// A fixture derives from ::testing::Test and from a world, so that its tests
// name s, w, port, clock and c as the program's procedures do; a test may
// also make a world of its own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/shared.h"
#include "core/window.h"
#include "fake_port.h"
#include "fake_window.h"
#include "settings/settings_store.h"
#include "sim/board.h"
#include "sim_peer.h"
#include "temp_dir.h"
#include "test_files.h"
#include "virtual_clock.h"

// A fresh folder that stands for the program's folder, with the files the
// tests put there. It is removed with everything in it when the world goes.
class Program_Folder {
 public:
  // The folder's name is the prefix followed by six random characters.
  explicit Program_Folder(const std::string& prefix) : program_dir(prefix), dir(program_dir.path) {}

  // A name inside the folder.
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  // Creates or replaces a file in the folder; returns its path.
  std::string Make_File(const std::string& name, const std::string& bytes = "x") const {
    Write_File(Path(name), bytes);
    return Path(name);
  }

  // Replaces boot.ini by exactly these bytes.
  void Write_Boot_Ini(const std::string& text) const { Write_File(Path("boot.ini"), text); }
  // Replaces boot.ini by the sample that comes with the program
  // (samples/boot.ini).
  void Write_Sample_Boot_Ini() const { Write_Boot_Ini(Read_File(Source_Path("samples/boot.ini"))); }
  // The bytes of boot.ini as they are now.
  std::string Boot_Ini() const { return Read_File(Path("boot.ini")); }
  // The value of a key as the program reads it, cut after its last
  // character; "<missing>" when the reader reports the key missing or empty.
  // Whatever the reader reports goes to a window of its own.
  std::string Ini(const std::string& section, const std::string& key) const;

  Temp_Dir program_dir;
  const std::string dir;
};

template <class Window_Type = Fake_Window, class Port_Type = Fake_Port>
class Test_World_Of : public Program_Folder {
 public:
  explicit Test_World_Of(const std::string& prefix = "ost-test-") : Program_Folder(prefix) {
    s.Program_Dir = dir;
  }
  Test_World_Of(const Test_World_Of&) = delete;
  Test_World_Of& operator=(const Test_World_Of&) = delete;

  // The same state and port seen through another window, or timed by
  // another clock.
  Context With(Window& other) { return Context{s, other, port, clock}; }
  Context With(Clock& other) { return Context{s, w, port, other}; }

  // --- boot.ini and the device type ------------------------------------

  // Sets a key of boot.ini through the program's writer; a write that fails
  // shows its box in w.
  void Set_Ini(const std::string& section, const std::string& key, const std::string& value) {
    Write_Ini(w, s.Ini_Path(), section, key, value);
  }

  // The entries of the device-type box.
  void List_Types(const std::vector<std::string>& names) {
    for (const auto& name : names) w.List_Add(Ctl::CMB_Flashtyp, name);
  }
  // Picks the device type at this position of the box as the user does: the
  // box raises its click, which the test has handed to the program
  // (w.on_click[Ctl::CMB_Flashtyp]).
  void Choose_Type(int position) {
    if (w.on_click.count(Ctl::CMB_Flashtyp) == 0) {
      ADD_FAILURE() << "the device-type box has no click handler: choosing loads nothing";
    }
    w.Set_List_Index(Ctl::CMB_Flashtyp, position);
  }

  // --- the window -------------------------------------------------------------

  std::string Status() { return w.Text(Ctl::LAB_Status); }
  bool Status_Seen(const std::string& status) const {
    return std::find(w.status_history.begin(), w.status_history.end(), status) !=
           w.status_history.end();
  }

  // --- the board and the port ------------------------------------------------

  // A simulated board of these options at the far end of the port, in place
  // of the one before; the port stays as it is.
  sim::Board& Attach_Board(const sim::Board_Options& o) {
    board = std::make_unique<sim::Board>(o);
    peer_ = std::make_unique<Sim_Peer>(*board, &port);
    port.Attach(peer_.get());
    return *board;
  }

  // The command letters the board carried out, in order.
  std::string Commands() const {
    std::string out;
    for (const auto& r : board->Commands()) out.push_back(r.letter);
    return out;
  }
  // The addresses of the board's commands of this letter, in order.
  std::vector<std::uint32_t> Addresses(char letter) const {
    std::vector<std::uint32_t> out;
    for (const auto& r : board->Commands()) {
      if (r.letter == letter) out.push_back(r.address);
    }
    return out;
  }

  // The first port event of this kind; nullptr when there was none.
  const Port_Event* Find(Port_Event::Kind kind) const {
    for (const auto& e : port.events) {
      if (e.kind == kind) return &e;
    }
    return nullptr;
  }
  // The port was closed at some time.
  bool Closed() const { return Find(Port_Event::Kind::Close) != nullptr; }
  // The changes of the adapter's output lines, in order, as short words:
  // "mode+", "mode-", "reset+", "reset-".
  std::vector<std::string> Line_Events() const {
    std::vector<std::string> out;
    for (const auto& e : port.events) {
      if (e.kind == Port_Event::Kind::Mode) out.push_back(e.on ? "mode+" : "mode-");
      if (e.kind == Port_Event::Kind::Reset) out.push_back(e.on ? "reset+" : "reset-");
    }
    return out;
  }

  Shared s;
  Window_Type w;
  Virtual_Clock clock;
  Port_Type port{clock};
  Context c{s, w, port, clock};
  std::unique_ptr<sim::Board> board;

 private:
  std::unique_ptr<Sim_Peer> peer_;
};

using Test_World = Test_World_Of<>;
