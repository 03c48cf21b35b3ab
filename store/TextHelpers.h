#pragma once

#include <string>
#include <string_view>

namespace ardmark::store {

// Text read from outside (a scan file, an import) is stored as it came; where it is shown,
// control characters (C0, DEL, C1) must not act: on a terminal they are written as "\xNN"
// (EscapeControls), in windows and reports as U+FFFD (ReplaceControls).
std::string EscapeControls(std::string_view text);
std::string ReplaceControls(std::string_view text);

// Without leading and trailing blanks; an all-blank text gives "".
std::string TrimSpaces(std::string_view text);
// The first n characters when longer; else blanks in front (PadLeft) or behind (PadRight)
// up to n.
std::string PadLeft(std::string_view text, int n);
std::string PadRight(std::string_view text, int n);
std::string RepeatChar(char c, int n);
// The path with "\" appended unless it ends in one; "" gives "\". Texts the system shows or
// writes with Windows separators keep that form.
std::string AddBackslash(std::string_view path);
// The directory path with "/" appended unless it ends in one: the Linux form of AddBackslash
// for paths the program opens.
std::string AddSlash(std::string_view path);
// The number with "0" in front up to at least n digits: (7, 3) gives "007".
std::string PadLeftZeros(long long number, int n);
// "123456789" gives "123-45-6789"; each part padded with blanks to its width.
std::string FormatSSN(std::string_view nineChars);
// Characters 1-3, 5-6 and 8-11 joined.
std::string UnformatSSN(std::string_view elevenChars);

}  // namespace ardmark::store
