#pragma once
// The thin layer over the desktop: message boxes and the desktop's "open".

#include <QString>

class QWidget;

namespace velmora {

// A simple modal message with an OK button, for missing user input.
void ShowMessage(QWidget* parent, const QString& text);

// Opens a file, folder or address with the desktop's default handler.
bool OpenWithDesktop(const QString& pathOrUrl);

}  // namespace velmora
