#pragma once
// vCard files (versions 2.1, 3.0 and 4.0) as address books export them: folded lines,
// QUOTED-PRINTABLE values with their soft line breaks, CHARSET, FN (or N when FN is missing),
// NICKNAME and the preferred (else the first) of several EMAIL properties.

#include "ContactImport.h"

namespace velmora {

// Every card of the file, in order. A card that is cut off before its END line counts as
// damaged; a file with no card at all gives an error unless it is blank.
ContactFileContents ReadVCards(const QByteArray& bytes);

}  // namespace velmora
