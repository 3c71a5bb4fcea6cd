#pragma once
// CSV exports of mail programs and address books. The first line names the columns; the name
// comes from "Name" (or "Display Name", "Full Name"), else from "First Name", "Middle Name" and
// "Last Name" (or "Given Name", "Additional Name", "Family Name"); the nick name from "Nickname";
// the address from "E-mail Address", "E-mail 1 - Value", "Email" or the other e-mail columns,
// the first valid one. Fields may be quoted and then hold separators, quotes ("") and line
// breaks; the separator is a comma or a semicolon, whichever the first line uses more (or the
// one an Excel "sep=" line names). UTF-8 with or without a byte-order mark, UTF-16 with one;
// text that is not valid UTF-8 is read as Latin-1.

#include "ContactImport.h"

namespace velmora {

// Every record after the header, in order. A record whose quote never closes counts as damaged;
// a file whose first line names no e-mail column gives an error unless it is blank.
ContactFileContents ReadContactCsv(const QByteArray& bytes);

}  // namespace velmora
