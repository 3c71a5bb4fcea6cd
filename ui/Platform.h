#pragma once
// The thin layer over the desktop: message boxes, the desktop's "open", selection colours.

#include <QString>

class QWidget;

namespace velmora {

// A simple modal message with an OK button, for missing user input.
void ShowMessage(QWidget* parent, const QString& text);

// Opens a file, folder or address with the desktop's default handler.
bool OpenWithDesktop(const QString& pathOrUrl);

// Keeps a list's or tree's selection in its active colours when it loses the focus.
void KeepSelectionVisible(QWidget* w);

}  // namespace velmora
