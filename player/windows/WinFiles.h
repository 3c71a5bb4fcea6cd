#pragma once
// Windows' side of files and text for the Windows player: UTF-8 <-> UTF-16 and the program's
// own file. Card text and paths travel as UTF-8 through the shared code, as on Linux.

#include <string>

namespace card {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);

// The running program's own file (the card), as Windows names it.
std::wstring SelfPath();

// Makes printf and friends reach the caller: standard output as the caller handed it (a pipe or
// a file), else the console of the command prompt that started this GUI program.
void AttachCallerOutput();

}  // namespace card
