// Text conventions of the core.
//
// Every human-readable text inside the program (messages, captions, values
// read from boot.ini) is UTF-8. Bytes that come from outside and are shown
// to the user (a board's banner, the information text inside an image file)
// are Windows-1252, the code page of the boards and of boot.ini files made
// on Windows; they are converted here, at the place they are
// shown or sent, and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The program's own German texts stand in the sources as plain UTF-8
// ("geöffnet"), so the compiler must read the sources and store string
// literals as UTF-8, which is what GCC and clang do unless told otherwise.
static_assert(sizeof("ö") == 3 && "ö"[0] == '\xC3' && "ö"[1] == '\xB6',
              "source and execution character sets must be UTF-8");

// One Windows-1252 byte per input byte, turned into UTF-8. The five bytes
// that Windows-1252 leaves undefined map to the C1 control of the same
// number, so that no byte is lost.
std::string Cp1252_To_Utf8(std::string_view bytes);

// UTF-8 text to Windows-1252, one byte per character. A character that the
// code page cannot carry becomes '?'. Invalid UTF-8 sequences are taken
// byte by byte as Windows-1252, so a file that only looks like UTF-8 loses
// nothing.
std::string Utf8_To_Cp1252(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool Is_Valid_Utf8(std::string_view bytes);

// Bytes of the character that begins at bytes[i]: the length of the
// well-formed UTF-8 sequence there, or 1 for a byte that begins none (0 at
// or past the end).
std::size_t Utf8_Char_Length(std::string_view bytes, std::size_t i);

// Bytes that should be UTF-8 but need not be (a file name is whatever bytes
// the file system holds), made fit to be shown: every byte that is not part
// of a well-formed sequence becomes U+FFFD. Only for showing: the result
// names another file.
std::string Shown_Utf8(std::string_view bytes);

// Number of characters (code points) of a UTF-8 text.
std::size_t Utf8_Length(std::string_view text);

// The first n characters of a UTF-8 text.
std::string Utf8_Left(std::string_view text, std::size_t n);

// Orders names as a person would: runs of digits compare by value, so
// "/dev/ttyS2" comes before "/dev/ttyS10" and "1-2" before "1-10"; other
// bytes compare as unsigned bytes.
bool Natural_Less(std::string_view a, std::string_view b);
