#include "ContactImport.h"

#include "ContactCsv.h"
#include "ImportText.h"
#include "VCard.h"
#include "core/FileRead.h"

#include <QFileInfo>
#include <QSet>

namespace velmora {

namespace {

bool looksLikeVCard(const QByteArray& bytes) {
    const QByteArrayView text = QByteArrayView(UnicodeBytes(bytes.left(4096))).trimmed();
    return text.size() >= 11 && text.first(11).compare("BEGIN:VCARD", Qt::CaseInsensitive) == 0;
}

// Addresses are the same when they differ only in letter case or surrounding blanks.
QString addressKey(const QString& email) { return email.trimmed().toCaseFolded(); }

QString counted(int n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

}  // namespace

ContactFileContents ParseContactFile(const QByteArray& bytes, const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("vcf") || suffix == QLatin1String("vcard")) return ReadVCards(bytes);
    if (suffix == QLatin1String("csv")) return ReadContactCsv(bytes);
    return looksLikeVCard(bytes) ? ReadVCards(bytes) : ReadContactCsv(bytes);
}

ContactFileContents ReadContactFile(const QString& path) {
    FileReadResult file = ReadWholeFile(path, MaxImportFileSize);
    if (!file.ok()) {
        ContactFileContents out;
        out.error = ReadStatusText(file.status);
        return out;
    }
    return ParseContactFile(file.bytes, QFileInfo(path).fileName());
}

PreparedImport PrepareImportedContacts(const ContactFileContents& contents) {
    PreparedImport p;
    p.error = contents.error;
    p.damaged = contents.damaged;
    QSet<QString> seen;
    seen.reserve(contents.contacts.size());
    for (const ImportedContact& imported : contents.contacts) {
        Contact c;
        c.Name = CleanImportedText(imported.Name);
        c.NickName = CleanImportedText(imported.NickName);
        c.Email = CleanImportedText(imported.Email);
        if (!IsEmailValid(c.Email)) {
            ++p.noAddress;
            continue;
        }
        if (!IsContactInputValid(c.Name, c.Email)) {
            ++p.noName;
            continue;
        }
        QString key = addressKey(c.Email);
        if (seen.contains(key)) {
            ++p.duplicate;
            continue;
        }
        seen.insert(key);
        p.contacts.append(std::move(c));
        p.keys.append(std::move(key));
    }
    return p;
}

ContactImportResult MergeImportedContacts(const QStringList& existingEmails, const PreparedImport& prepared) {
    ContactImportResult r;
    r.error = prepared.error;
    r.damaged = prepared.damaged;
    r.noAddress = prepared.noAddress;
    r.noName = prepared.noName;
    r.duplicate = prepared.duplicate;
    QSet<QString> known;
    known.reserve(existingEmails.size());
    for (const QString& email : existingEmails) known.insert(addressKey(email));
    const qsizetype room = std::max<qsizetype>(0, MaxContactCount - existingEmails.size());
    for (qsizetype i = 0; i < prepared.contacts.size(); ++i) {
        if (known.contains(prepared.keys[i])) ++r.duplicate;
        else if (r.added.size() >= room) ++r.overLimit;
        else r.added.append(prepared.contacts[i]);
    }
    return r;
}

ContactImportResult MergeImportedContacts(const QList<Contact>& existing, const ContactFileContents& contents) {
    QStringList emails;
    emails.reserve(existing.size());
    for (const Contact& c : existing) emails.append(c.Email);
    return MergeImportedContacts(emails, PrepareImportedContacts(contents));
}

QString ContactImportMessage(const QString& fileName, const ContactImportResult& r) {
    if (!r.error.isEmpty()) return QStringLiteral("No contacts were imported from %1.\n\n%2").arg(fileName, r.error);
    QString text = r.added.isEmpty()
                       ? QStringLiteral("No contacts were imported from %1.").arg(fileName)
                       : QStringLiteral("%1 imported from %2.")
                             .arg(counted(int(r.added.size()), "contact was", "contacts were"), fileName);
    const int skipped = r.Skipped();
    if (skipped == 0) {
        if (r.added.isEmpty()) text += QStringLiteral("\n\nThe file holds no contacts.");
        return text;
    }
    text += QStringLiteral("\n\n%1 skipped:").arg(counted(skipped, "was", "were"));
    const std::pair<int, QString> reasons[] = {
        {r.noAddress, QStringLiteral("without a valid e-mail address")},
        {r.noName, QStringLiteral("without a name")},
        {r.duplicate, QStringLiteral("with an e-mail address already in the list")},
        {r.damaged, QStringLiteral("that could not be read (the file is damaged there)")},
        {r.overLimit, QStringLiteral("over the limit of %1 contacts in the list").arg(MaxContactCount)},
    };
    for (const auto& [n, why] : reasons)
        if (n > 0) text += QStringLiteral("\n- %1 %2").arg(n).arg(why);
    return text;
}

}  // namespace velmora
