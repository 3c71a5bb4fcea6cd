#pragma once
// Contacts taken from the address books people already have: vCard files and the CSV exports of
// mail programs and address books, appended to the contact list under the contact dialog's rules.
// No widgets here: the tool, the panel's worker and the fuzz targets share it.

#include "Contacts.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

// One entry as a file holds it, before any rule is applied. Any field may be empty.
struct ImportedContact {
    QString Name;
    QString NickName;
    QString Email;

    bool operator==(const ImportedContact&) const = default;
};

// What a reader found in a file.
struct ContactFileContents {
    QList<ImportedContact> contacts;
    // Entries that could not be read whole: a card cut off before its end, a record whose quote
    // never closes.
    int damaged = 0;
    // Set when the file as a whole holds no contacts we can read (not a vCard, no e-mail column,
    // unreadable); a sentence for the user.
    QString error;
};

// Files bigger than this are refused: far more than any address book, and the whole file is
// held in memory while it is read.
constexpr qint64 MaxImportFileSize = 128 * 1024 * 1024;
// The list never grows past this many rows by an import, so that a file of millions of tiny
// entries cannot exhaust memory, and the saved "Contact.ini" stays loadable.
constexpr int MaxContactCount = 250000;

// Reads the file at path: ".vcf" and ".vcard" files as vCards, ".csv" files as CSV, any other by
// its content.
ContactFileContents ReadContactFile(const QString& path);
// The same for bytes already read; fileName only picks the kind.
ContactFileContents ParseContactFile(const QByteArray& bytes, const QString& fileName);

// The entries that pass the contact dialog's rules, each address once, cleaned: what the
// import's worker hands to the user-interface thread, which then only has to leave out the
// addresses that are in the list already.
struct PreparedImport {
    QList<Contact> contacts;  // in file order, not ticked, without times
    QStringList keys;         // each one's address as addresses are compared
    int noAddress = 0;        // no valid e-mail address (the contact dialog's rule)
    int noName = 0;           // a valid address but no name
    int duplicate = 0;        // the address came earlier in the file
    int damaged = 0;          // could not be read whole
    QString error;
};

struct ContactImportResult {
    QList<Contact> added;  // to append in this order, not ticked, without times
    int noAddress = 0;
    int noName = 0;
    int duplicate = 0;     // the address is in the list already, or earlier in the file
    int damaged = 0;
    int overLimit = 0;     // would have made the list longer than MaxContactCount
    QString error;

    int Skipped() const { return noAddress + noName + duplicate + damaged + overLimit; }
};

// Names, nick names and addresses trimmed, the contact dialog's rules applied, and addresses
// compared without regard to case.
PreparedImport PrepareImportedContacts(const ContactFileContents& contents);
// Leaves out what is in existingEmails already and what would pass MaxContactCount rows.
ContactImportResult MergeImportedContacts(const QStringList& existingEmails, const PreparedImport& prepared);
// Both steps at once.
ContactImportResult MergeImportedContacts(const QList<Contact>& existing, const ContactFileContents& contents);

// What the user is told: how many were imported from fileName, how many skipped, and why.
QString ContactImportMessage(const QString& fileName, const ContactImportResult& result);

}  // namespace velmora
