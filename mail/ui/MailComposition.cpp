/*
 * Builds the subject, body and attachment widgets inside the three frames it is given and wires
 * the placeholder buttons so that each one pastes its token into the subject line or the body.
 * Every position is computed once from the frame's size at construction, so the frames must
 * already have their final sizes. The body and the attachment list are read from and written to
 * files at SideFilePath through LoadTextLines and SaveTextLines, the body passing through
 * EditorText and EditorLines. Adding attachments goes through the replaceable
 * ChooseAttachmentFiles, which the constructor sets to a file dialog.
 */
#include "MailComposition.h"

#include "core/Definition.h"
#include "mail/SavedTexts.h"
#include "ui/PlaceholderPaste.h"

#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace velmora {

namespace {

// hint may be null, and then the button gets no tooltip; auto-default is off, so the button does
// not become the default button of a dialog it sits in.
QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, const char* hint, const QRect& geometry) {
    auto* b = new QPushButton(QLatin1String(caption), parent);
    b->setObjectName(QLatin1String(name));
    if (hint) b->setToolTip(QLatin1String(hint));
    b->setGeometry(geometry);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);  // keeps the insertion point of the edit it inserts into
    return b;
}

QLabel* makeLabel(QWidget* parent, const char* caption, const QRect& geometry) {
    auto* l = new QLabel(QLatin1String(caption), parent);
    l->setGeometry(geometry);
    return l;
}

const char* const NameHint = "Add and make name replaceable";
const char* const NickNameHint = "Add and make nick name replaceable";
const char* const EmailHint = "Add and make email replaceable";

}  // namespace

TMailComposition::TMailComposition(QFrame* plMailSubjectBack, QFrame* plMailBody, QFrame* plMailAttachment)
    : QObject(plMailBody) {
    // Subject: one band across the page, the placeholder buttons at its right end.
    {
        QFrame* p = plMailSubjectBack;
        const int w = p->width(), h = p->height();
        // The buttons are at most 24 high and centred in the band; for h = 30, bh = 24 and by = 3.
        const int bw = 64, bh = std::min(24, h - 2), by = (h - bh) / 2;
        auto* label = makeLabel(p, "Subject:", QRect(2, 0, 54, h));
        edMailSubject = new QLineEdit(p);
        edMailSubject->setObjectName(QStringLiteral("edMailSubject"));
        // The edit starts after the 54-pixel caption and stops 2 pixels before the three buttons,
        // each bw wide with a 4-pixel gap; for w = 400 it is 136 wide and ends at x = 194.
        edMailSubject->setGeometry(58, by, w - 58 - 3 * (bw + 4) - 2, bh);
        label->setBuddy(edMailSubject);
        // For w = 400 the buttons start at 196, and the last one ends at 396, 4 pixels inside the
        // right edge.
        int x = w - 3 * (bw + 4);
        btnNameSubject = makeButton(p, "btnNameSubject", "Name", NameHint, QRect(x, by, bw, bh));
        btnNNameSubject = makeButton(p, "btnNNameSubject", "N.name", NickNameHint, QRect(x + bw + 4, by, bw, bh));
        btnEmailSubject = makeButton(p, "btnEmailSubject", "Email", EmailHint, QRect(x + 2 * (bw + 4), by, bw, bh));
        // Each button pastes its own token into the subject line at the insertion point, which
        // survives because the button takes no focus.
        connect(btnNameSubject, &QPushButton::clicked, this, [this] { PastePlaceholder(edMailSubject, NamePlaceholderToken); });
        connect(btnNNameSubject, &QPushButton::clicked, this,
                [this] { PastePlaceholder(edMailSubject, NickNamePlaceholderToken); });
        connect(btnEmailSubject, &QPushButton::clicked, this, [this] { PastePlaceholder(edMailSubject, EmailPlaceholderToken); });
    }
    // Contents: caption and buttons above the memo.
    {
        QFrame* p = plMailBody;
        const int w = p->width(), h = p->height();
        const int bw = 54, bh = 22;
        auto* label = makeLabel(p, "Contents:", QRect(2, 0, 70, bh + 2));
        // The three buttons sit at the top right with 2-pixel gaps, the last ending 2 pixels
        // before the right edge.
        int x = w - 3 * (bw + 2);
        btnNameContents = makeButton(p, "btnNameContents", "Name", NameHint, QRect(x, 1, bw, bh));
        btnNNameContents = makeButton(p, "btnNNameContents", "N.name", NickNameHint, QRect(x + bw + 2, 1, bw, bh));
        btnEmailContents = makeButton(p, "btnEmailContents", "Email", EmailHint, QRect(x + 2 * (bw + 2), 1, bw, bh));
        memoMailBody = new QPlainTextEdit(p);
        memoMailBody->setObjectName(QStringLiteral("memoMailBody"));
        // The memo fills everything below the button row.
        memoMailBody->setGeometry(0, bh + 4, w, h - bh - 4);
        memoMailBody->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Tab moves the focus instead of typing a tab character into the body.
        memoMailBody->setTabChangesFocus(true);
        label->setBuddy(memoMailBody);
        connect(btnNameContents, &QPushButton::clicked, this, [this] { PastePlaceholder(memoMailBody, NamePlaceholderToken); });
        connect(btnNNameContents, &QPushButton::clicked, this,
                [this] { PastePlaceholder(memoMailBody, NickNamePlaceholderToken); });
        connect(btnEmailContents, &QPushButton::clicked, this, [this] { PastePlaceholder(memoMailBody, EmailPlaceholderToken); });
    }
    // Attachments: caption, the list, and its three buttons below.
    {
        QFrame* p = plMailAttachment;
        const int w = p->width(), h = p->height();
        // Three buttons share the width less two 4-pixel gaps; for w = 300, bw = 97 and the
        // buttons start at 0, 101 and 203, the last ending at 300.
        const int bh = 24, bw = (w - 8) / 3;
        auto* label = makeLabel(p, "Attachment list:", QRect(2, 0, w - 2, 24));
        listAttachment = new QListWidget(p);
        listAttachment->setObjectName(QStringLiteral("listAttachment"));
        listAttachment->setSelectionMode(QAbstractItemView::SingleSelection);
        // The list fills the space between the 26-pixel caption row and the button row.
        listAttachment->setGeometry(0, 26, w, h - 26 - bh - 4);
        label->setBuddy(listAttachment);
        const int by = h - bh;
        btnAddAttachment = makeButton(p, "btnAddAttachment", "Add", "Add more files in attachment", QRect(0, by, bw, bh));
        btnDeleteAttachment =
            makeButton(p, "btnDeleteAttachment", "Remove", "Remove a file in attachment", QRect(bw + 4, by, bw, bh));
        btnClearAttachment =
            makeButton(p, "btnClearAttachment", "Clear", "Remove all files in attachment", QRect(w - bw, by, bw, bh));
        // Unlike the placeholder buttons, these insert into no edit, so they take focus again.
        for (QPushButton* b : {btnAddAttachment, btnDeleteAttachment, btnClearAttachment}) b->setFocusPolicy(Qt::StrongFocus);
        connect(btnAddAttachment, &QPushButton::clicked, this, &TMailComposition::btnAddAttachmentClick);
        connect(btnDeleteAttachment, &QPushButton::clicked, this, &TMailComposition::btnDeleteAttachmentClick);
        connect(btnClearAttachment, &QPushButton::clicked, this, &TMailComposition::btnClearAttachmentClick);
    }

    // Parented to the list's window, the dialog accepts several existing files; a cancel gives an
    // empty list, which then adds nothing.
    ChooseAttachmentFiles = [this] {
        QFileDialog dialog(listAttachment->window(), QStringLiteral("Add attachments"));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilter(QStringLiteral("Files (*)"));
        dialog.setOption(QFileDialog::ReadOnly, false);
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    };
}

void TMailComposition::LoadMailBody() {
    QStringList lines;
    // When the file cannot be loaded, the memo keeps whatever text it already holds.
    if (LoadTextLines(SideFilePath(MailBodyFileName), &lines)) memoMailBody->setPlainText(EditorText(lines));
}

bool TMailComposition::SaveMailBody() const { return SaveTextLines(SideFilePath(MailBodyFileName), MailBodyLines()); }

void TMailComposition::LoadAttachments() {
    QStringList lines;
    // The same holds for the list: a failed load leaves it untouched.
    if (LoadTextLines(SideFilePath(AttachmentListFileName), &lines)) SetAttachmentPaths(lines);
}

bool TMailComposition::SaveAttachments() const {
    return SaveTextLines(SideFilePath(AttachmentListFileName), AttachmentPaths());
}

QString TMailComposition::Subject() const { return edMailSubject->text(); }

QStringList TMailComposition::MailBodyLines() const { return EditorLines(memoMailBody->toPlainText()); }

QString TMailComposition::MailBodyText() const { return JoinTextLines(MailBodyLines()); }

QStringList TMailComposition::AttachmentPaths() const {
    QStringList paths;
    // Paths are read back in list order as the item texts, which is also the order they are saved
    // and attached in.
    for (int i = 0; i < listAttachment->count(); ++i) paths.append(listAttachment->item(i)->text());
    return paths;
}

void TMailComposition::SetAttachmentPaths(const QStringList& paths) {
    listAttachment->clear();
    listAttachment->addItems(paths);
}

void TMailComposition::btnAddAttachmentClick() {
    // The chosen files are appended after the existing entries, and duplicates are not filtered.
    // When ChooseAttachmentFiles has been emptied, the click does nothing.
    if (ChooseAttachmentFiles) listAttachment->addItems(ChooseAttachmentFiles());
}

void TMailComposition::btnDeleteAttachmentClick() {
    const QList<QListWidgetItem*> selected = listAttachment->selectedItems();
    // Single selection means at most one item is selected. takeItem removes it from the list and
    // delete frees it.
    if (!selected.isEmpty()) delete listAttachment->takeItem(listAttachment->row(selected.first()));
}

void TMailComposition::btnClearAttachmentClick() { listAttachment->clear(); }

}  // namespace velmora
