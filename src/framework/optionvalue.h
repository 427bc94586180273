#pragma once
// Numbers in plug-in options. Layouts are written by people, who write "010" for ten and "08" for eight, so a
// leading zero never switches to octal. A "0x" prefix reads as hexadecimal: layouts give server addresses that way.

class QString;

/// Reads `text` (blanks around it allowed) as a decimal integer, or as a hexadecimal one after "0x" or "0X", with an
/// optional sign in front. True with `*value` set when the whole text is such a number within the int range; false
/// with `*value` unchanged otherwise.
bool parseOptionInt(const QString& text, int* value);
