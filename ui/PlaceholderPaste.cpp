#include "PlaceholderPaste.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace velmora {

void PastePlaceholder(QWidget* editor, const QString& token) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(token);
    const bool viaClipboard = clipboard->text() == token;
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        viaClipboard ? line->paste() : line->insert(token);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
        viaClipboard ? plain->paste() : plain->insertPlainText(token);
    } else if (auto* rich = qobject_cast<QTextEdit*>(editor)) {
        viaClipboard ? rich->paste() : rich->insertPlainText(token);
    } else {
        return;
    }
    editor->setFocus();
}

}  // namespace velmora
