// The Intel HEX record reader behind Read_Hex_File, fed with the file's
// bytes in pieces of any size. It keeps only the first characters of the
// current line that a record can use, so neither a line of any length nor a
// file of any size makes it grow, and it never writes outside the buffer it
// was given. A UTF-8 byte-order mark that an editor put before the first
// line is no part of that line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

enum class Hex_Outcome {
  More,            // nothing decided yet: feed more or finish
  End,             // end record, or a record of byte count 0
  Size_Fault,      // an index above the highest the file may use
  Incomplete,      // an index outside the buffer, or the file could not be read
  Checksum_Fault,  // a data record whose checksum is wrong
  Empty,           // the input ended before an end record
};

// Where the data of a file goes.
struct Hex_Target {
  // buffer[0 .. buffer_last] receives the data; an index outside it makes
  // the file incomplete.
  std::uint8_t* buffer;
  std::int32_t buffer_last;
  // The highest index the file may use; a byte above it is stored where the
  // buffer has room for it, then it is a size fault.
  std::int64_t highest;
  // Progress runs in 25 steps across the indices 0 to span.
  std::int64_t span;
};

class Hex_Parser {
 public:
  // Told the progress, 0 to 100 in steps of 4, whenever the step changes.
  using Progress_Call = std::function<void(int)>;

  // last_index is set to 0 here and raised by every byte stored. progress
  // may be empty.
  Hex_Parser(const Hex_Target& target, std::int32_t& last_index, Progress_Call progress = {});

  // Takes the next bytes of the file. Returns the outcome as soon as one
  // line decides it; the parser then takes no more input.
  Hex_Outcome Feed(const char* data, std::size_t count);
  // The file has ended: a last line without a line end is processed, and
  // when nothing was decided the outcome is Empty.
  Hex_Outcome Finish();

  // Lines beginning with ":" so far, the deciding one included.
  std::int64_t Record_Count() const { return records_; }

 private:
  // The highest character position (0-based) a record reads: the checksum
  // of a record with byte count 255.
  static constexpr std::size_t Kept_Length = 2 * 255 + 11;

  // Passes over the bytes of a byte-order mark at the start of the file;
  // returns where the lines begin.
  const char* Skip_Byte_Order_Mark(const char* p, const char* end);
  // Cuts the input into lines and processes each.
  Hex_Outcome Take(const char* data, std::size_t count);
  Hex_Outcome Line(const char* text, std::size_t length);
  Hex_Outcome Data_Record(const char* text, std::size_t length, unsigned count, unsigned address);
  void Progress(std::int64_t index);

  std::uint8_t* buffer_;
  std::int64_t buffer_last_;
  std::int64_t highest_;
  std::int64_t span_;
  std::int32_t& last_index_;
  Progress_Call progress_;

  std::int64_t base_ = 0;
  std::int64_t records_ = 0;
  int last_step_ = 0;
  Hex_Outcome decided_ = Hex_Outcome::More;
  // How many bytes of a UTF-8 byte-order mark the file began with so far;
  // -1 once the start of the file lies behind.
  int mark_seen_ = 0;

  // The start of a line that spans two pieces of input.
  char line_[Kept_Length];
  std::size_t line_kept_ = 0;
  bool in_line_ = false;
};
