// Profile files, the contact file read from them and the plain-text side files: any bytes load
// without harm, and what is saved reads back the same.

#include "core/Ini.h"
#include "mail/Contacts.h"
#include "mail/SavedTexts.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    velmora::IniFile ini;
    ini.Parse(bytes);
    ini.ReadInteger(QStringLiteral("Common"), QStringLiteral("Number"), -1);
    for (const QString& section : ini.Sections()) ini.Keys(section);

    const QByteArray saved = ini.ToBytes();
    velmora::IniFile again;
    again.Parse(saved);
    if (again.ToBytes() != saved) __builtin_trap();

    const QList<velmora::Contact> contacts = velmora::ContactsFromIni(ini);
    for (const velmora::Contact& c : contacts)
        if (c.Name.isEmpty() || c.Email.isEmpty()) __builtin_trap();
    if (velmora::ContactsFromIni(velmora::ContactsToIni(contacts)) != contacts) __builtin_trap();

    const QStringList lines = velmora::SplitTextLines(velmora::DecodeSystemText(bytes));
    if (velmora::SplitTextLines(velmora::JoinTextLines(lines)) != lines) __builtin_trap();
    return 0;
}
