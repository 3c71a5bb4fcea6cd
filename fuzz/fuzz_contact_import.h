#pragma once
// What every contact file reader must give, whatever the bytes: clean fields, and a merge whose
// rows are valid, distinct, and survive the contact file.

#include "core/Ini.h"
#include "mail/ContactImport.h"
#include "mail/ImportText.h"

#include <QSet>

inline void CheckImportedContacts(const velmora::ContactFileContents& contents) {
    using namespace velmora;
    for (const ImportedContact& c : contents.contacts)
        if (c.Name != CleanImportedText(c.Name) || c.NickName != CleanImportedText(c.NickName) ||
            c.Email != CleanImportedText(c.Email))
            __builtin_trap();
    if (contents.damaged < 0) __builtin_trap();

    const QList<Contact> existing = {Contact{true, "Ann", "", "ann@example.com", "", ""}};
    const ContactImportResult r = MergeImportedContacts(existing, contents);
    if (r.added.size() + r.Skipped() != contents.contacts.size() + contents.damaged) __builtin_trap();
    QSet<QString> seen{QStringLiteral("ann@example.com")};
    for (const Contact& c : r.added) {
        if (c.Use || !IsContactInputValid(c.Name, c.Email) || seen.contains(c.Email.toCaseFolded())) __builtin_trap();
        seen.insert(c.Email.toCaseFolded());
    }
    const QList<Contact> all = existing + r.added;
    if (ContactsFromIni(ContactsToIni(all)) != all) __builtin_trap();
    if (ContactImportMessage(QStringLiteral("f"), r).isEmpty()) __builtin_trap();
}
