#pragma once
// The contact panel's "Import" command: the file dialog, the file read and checked on a worker
// thread, the rows appended on the user-interface thread a slice at a time (an address book of
// 100,000 contacts must not hold the window still), and the message that says what was imported
// and what was skipped.

#include "mail/ContactImport.h"

#include <QObject>
#include <QString>
#include <functional>

namespace velmora {

class TContactList;

class TContactImporter : public QObject {
    Q_OBJECT
public:
    explicit TContactImporter(TContactList* list);

    // The file to import, or empty when the user cancelled; a file dialog unless replaced.
    std::function<QString()> ChooseFile;

    // Asks for a file and imports it.
    void Start();
    // Reads path on a worker; then its rows are appended and the user is told.
    void Import(const QString& path);
    bool Running() const { return running_; }

    // Rows appended per turn of the event loop.
    static constexpr int RowsPerSlice = 2000;

signals:
    // After the last row was appended, with the text the user is then shown.
    void Finished(const QString& message);

private:
    void fileRead(const PreparedImport& prepared);
    void appendSlice();

    TContactList* list_;
    bool running_ = false;
    QString fileName_;
    ContactImportResult result_;
    qsizetype appended_ = 0;
    int firstRow_ = 0;
};

}  // namespace velmora
