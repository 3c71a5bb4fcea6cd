#include "ContactImporter.h"

#include "ContactImport.h"
#include "ContactList.h"
#include "ui/Platform.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>

#include <memory>

namespace velmora {

TContactImporter::TContactImporter(TContactList* list) : QObject(list), list_(list) {
    ChooseFile = [this] {
        QFileDialog dialog(list_->window(), QStringLiteral("Import contacts"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters({QStringLiteral("Contacts (*.vcf *.VCF *.vcard *.csv *.CSV)"),
                               QStringLiteral("vCard files (*.vcf *.VCF *.vcard)"), QStringLiteral("CSV files (*.csv *.CSV)"),
                               QStringLiteral("All files (*)")});
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
    };
}

void TContactImporter::Start() {
    if (running_ || !ChooseFile) return;
    const QString path = ChooseFile();
    if (!path.isEmpty()) Import(path);
}

void TContactImporter::Import(const QString& path) {
    if (running_) return;
    running_ = true;
    list_->btnImport->setEnabled(false);
    list_->setCursor(Qt::BusyCursor);

    // The worker owns nothing of the panel: it fills its own result, which outlives the panel
    // if the window goes first.
    auto contents = std::make_shared<ContactFileContents>();
    QThread* worker = QThread::create([path, contents] { *contents = ReadContactFile(path); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, path, contents] { finish(path, *contents); });
    worker->start();
}

void TContactImporter::finish(const QString& path, const ContactFileContents& contents) {
    // Checked against the list as it is now: the user may have edited it while the file was read.
    const ContactImportResult result = MergeImportedContacts(list_->Contacts(), contents);
    const int first = list_->Count();
    list_->AddContacts(result.added);
    if (!result.added.isEmpty()) list_->listviewContactList->scrollToItem(list_->listviewContactList->item(first, 0));

    running_ = false;
    list_->unsetCursor();
    // The command lock may have been taken meanwhile; the import button follows the others.
    list_->btnImport->setEnabled(list_->btnNew->isEnabled());

    const QString message = ContactImportMessage(QFileInfo(path).fileName(), result);
    emit Finished(message);
    ShowMessage(list_->window(), message);
}

}  // namespace velmora
