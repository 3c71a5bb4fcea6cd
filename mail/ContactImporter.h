#pragma once
// The contact panel's "Import" command: the file dialog, the file read on a worker thread (an
// address book of 100,000 contacts takes a noticeable moment), the rows appended on the
// user-interface thread, and the message that says what was imported and what was skipped.

#include <QObject>
#include <QString>
#include <functional>

namespace velmora {

class TContactList;
struct ContactFileContents;

class TContactImporter : public QObject {
    Q_OBJECT
public:
    explicit TContactImporter(TContactList* list);

    // The file to import, or empty when the user cancelled; a file dialog unless replaced.
    std::function<QString()> ChooseFile;

    // Asks for a file and imports it.
    void Start();
    // Reads path on a worker; when it has been read, its rows are appended and the user is told.
    void Import(const QString& path);
    bool Running() const { return running_; }

signals:
    // After the rows were appended, with the text the user is shown.
    void Finished(const QString& message);

private:
    void finish(const QString& path, const ContactFileContents& contents);

    TContactList* list_;
    bool running_ = false;
};

}  // namespace velmora
