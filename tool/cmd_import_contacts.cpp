// velmora-tool import-contacts FILE Contact.ini: appends the contacts of a vCard or CSV file to a
// contact file ("Contact.ini", made when missing) as the contact panel's "Import" button does,
// and prints how many were imported and how many skipped, and why.

#include "Command.h"
#include "core/FileRead.h"
#include "core/Ini.h"
#include "mail/ContactImport.h"
#include "mail/Contacts.h"

#include <QFileInfo>
#include <cstdio>

namespace velmora::tool {
namespace {

int importContacts(const QStringList& args) {
    if (args.size() != 2 || args[0].startsWith(QLatin1Char('-')) || args[1].startsWith(QLatin1Char('-')))
        return ExitUsage;
    const QString& source = args[0];
    const QString& contactFile = args[1];

    // The rows already there. A contact file that is there but cannot be read is left alone: saving
    // the imported rows over it would lose every contact it holds.
    QList<Contact> existing;
    const bool exists = QFileInfo::exists(contactFile);
    if (exists) {
        QByteArray bytes;
        ReadStatus status = ReadStatus::Ok;
        if (!ReadProfileFile(contactFile, MaxContactFileSize, &bytes, &status))
            return Fail(QStringLiteral("'%1' cannot be read: %2").arg(contactFile, ReadStatusText(status)));
        IniFile ini;
        ini.Parse(bytes);
        existing = ContactsFromIni(ini);
    }

    const ContactFileContents contents = ReadContactFile(source);
    if (!contents.error.isEmpty()) return Fail(QStringLiteral("'%1': %2").arg(source, contents.error));
    const ContactImportResult result = MergeImportedContacts(existing, contents);

    if (!exists || !result.added.isEmpty()) {
        if (!SaveContacts(contactFile, existing + result.added))
            return Fail(QStringLiteral("'%1' cannot be written; it is left as it was").arg(contactFile));
    }
    const QByteArray message = (ContactImportMessage(QFileInfo(source).fileName(), result) + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(message.constData(), 1, size_t(message.size()), stdout);
    return ExitOk;
}

}  // namespace

VELMORA_TOOL_COMMAND(import_contacts, "import-contacts", "FILE Contact.ini", importContacts);

}  // namespace velmora::tool
