#include "ContactImporter.h"

#include "ContactList.h"
#include "ui/Platform.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QTimer>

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
    fileName_ = QFileInfo(path).fileName();
    list_->btnImport->setEnabled(false);
    list_->setCursor(Qt::BusyCursor);

    // The worker touches nothing of the panel: it fills a result of its own, which outlives the
    // panel if the window goes first.
    auto prepared = std::make_shared<PreparedImport>();
    QThread* worker = QThread::create([path, prepared] { *prepared = PrepareImportedContacts(ReadContactFile(path)); });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, prepared] { fileRead(*prepared); });
    worker->start();
}

void TContactImporter::fileRead(const PreparedImport& prepared) {
    // Compared with the list as it is now: the user may have changed it while the file was read.
    QStringList emails;
    const int rows = list_->Count();
    emails.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        const QTableWidgetItem* item = list_->listviewContactList->item(row, ColumnEmail);
        emails.append(item ? item->text() : QString());
    }
    result_ = MergeImportedContacts(emails, prepared);
    appended_ = 0;
    firstRow_ = rows;
    appendSlice();
}

void TContactImporter::appendSlice() {
    const qsizetype n = std::min<qsizetype>(RowsPerSlice, result_.added.size() - appended_);
    list_->AddContacts(result_.added.mid(appended_, n));
    appended_ += n;
    if (appended_ < result_.added.size()) {
        QTimer::singleShot(0, this, &TContactImporter::appendSlice);
        return;
    }

    if (!result_.added.isEmpty() && firstRow_ < list_->Count())
        list_->listviewContactList->scrollToItem(list_->listviewContactList->item(firstRow_, ColumnUse));
    running_ = false;
    list_->unsetCursor();
    // The command lock may have been taken meanwhile; the import button follows the others.
    list_->btnImport->setEnabled(list_->btnNew->isEnabled());

    const QString message = ContactImportMessage(fileName_, result_);
    result_ = {};
    emit Finished(message);
    ShowMessage(list_->window(), message);
}

}  // namespace velmora
