#pragma once
// The mail page of step 5: subject, body and the attachments every addressee receives, with the
// placeholder buttons, and the body and attachment list kept in the program folder between runs.

#include "core/Placeholders.h"

#include <QObject>
#include <QStringList>
#include <functional>

class QFrame;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace velmora {

class TMailComposition : public QObject {
    Q_OBJECT
public:
    // Fills the subject, body and attachment panels of step 5.
    TMailComposition(QFrame* plMailSubjectBack, QFrame* plMailBody, QFrame* plMailAttachment);

    QLineEdit* edMailSubject = nullptr;
    QPushButton* btnNameSubject = nullptr;
    QPushButton* btnNNameSubject = nullptr;
    QPushButton* btnEmailSubject = nullptr;
    QPlainTextEdit* memoMailBody = nullptr;
    QPushButton* btnNameContents = nullptr;
    QPushButton* btnNNameContents = nullptr;
    QPushButton* btnEmailContents = nullptr;
    QListWidget* listAttachment = nullptr;
    QPushButton* btnAddAttachment = nullptr;
    QPushButton* btnDeleteAttachment = nullptr;
    QPushButton* btnClearAttachment = nullptr;

    // Chooses the files to attach; by default an open-file dialog with several files selectable.
    // An empty list means the dialog was cancelled.
    std::function<QStringList()> ChooseAttachmentFiles;

    // "MailBody.dat" and "Attchmentlist.dat" at SideFilePath, whatever the working folder. A
    // missing or refused file leaves its control as it is; a refused one is not overwritten.
    void LoadMailBody();
    bool SaveMailBody() const;
    void LoadAttachments();
    bool SaveAttachments() const;

    QString Subject() const;
    QStringList MailBodyLines() const;
    // All lines of the body, each followed by CR LF, as the mail carries it.
    QString MailBodyText() const;
    QStringList AttachmentPaths() const;
    void SetAttachmentPaths(const QStringList& paths);

public slots:
    void btnAddAttachmentClick();
    void btnDeleteAttachmentClick();
    void btnClearAttachmentClick();
};

}  // namespace velmora
