#pragma once
// What the user is told about side files ("Contact.ini", "MailBody.dat", ...) that could not be
// loaded at start or saved at close. Nothing the user typed may vanish without a word.

#include <QString>
#include <QStringList>

namespace velmora {

// The side files read at start and written at close, by name.
QStringList SideFileNames();

// A message about those of names that were refused at load (too large, not a regular file),
// which stay as they are; empty when there are none.
QString SideFileLoadMessage(const QStringList& names);

// A message naming each side file that could not be saved and why (as the writer noted it);
// empty when none failed.
QString SideFileSaveMessage(const QStringList& failedNames);

}  // namespace velmora
