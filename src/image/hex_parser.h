// The Intel HEX record reader behind Read_Hex_File, fed with the file's
// bytes in pieces of any size. It keeps only the first characters of the
// current line that a record can use, so neither a line of any length nor a
// file of any size makes it grow, and it never writes outside the buffer it
// was given.
#pragma once

#include <cstddef>
#include <cstdint>

class Window;

enum class Hex_Outcome {
  More,            // nothing decided yet: feed more or finish
  End,             // end record, or a record of byte count 0
  Size_Fault,      // an index above the limit
  Incomplete,      // an index outside the buffer, or the file could not be read
  Checksum_Fault,  // a data record whose checksum is wrong
  Empty,           // the input ended before an end record
};

class Hex_Parser {
 public:
  // buffer[0 .. buffer_last] receives the data; indices above limit are a
  // size fault. last_index is set to 0 here and raised by every byte stored.
  // Progress goes to the window's progress bar (0 to 100) in 25 steps.
  Hex_Parser(Window& w, std::uint8_t* buffer, std::int32_t buffer_last, std::int64_t limit,
             std::int32_t& last_index);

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

  Hex_Outcome Line(const char* text, std::size_t length);
  Hex_Outcome Data_Record(const char* text, std::size_t length, unsigned count,
                          unsigned address);
  void Progress(std::int64_t index);

  Window& w_;
  std::uint8_t* buffer_;
  std::int64_t buffer_last_;
  std::int64_t limit_;
  std::int32_t& last_index_;

  std::int64_t base_ = 0;
  std::int64_t records_ = 0;
  int last_step_ = 0;
  Hex_Outcome decided_ = Hex_Outcome::More;

  // The start of a line that spans two pieces of input.
  char line_[Kept_Length];
  std::size_t line_kept_ = 0;
  bool in_line_ = false;
};
