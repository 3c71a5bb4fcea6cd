#pragma once
// How every placeholder button puts its token into an editor: the subject and body buttons of
// the mail page and those above the step-5 greeting alike.

#include <QString>

class QWidget;

namespace velmora {

// Puts the token at the editor's insertion point, replacing any selection, and gives the
// editor the focus. The token goes through the clipboard, which holds it afterwards; where no
// clipboard can be had it is typed in directly. The editor is a QLineEdit, a QPlainTextEdit or
// a QTextEdit; anything else is left alone.
void PastePlaceholder(QWidget* editor, const QString& token);

}  // namespace velmora
