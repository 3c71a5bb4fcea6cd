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

ContactImportResult MergeImportedContacts(const QList<Contact>& existing, const ContactFileContents& contents) {
    ContactImportResult r;
    r.error = contents.error;
    r.damaged = contents.damaged;
    QSet<QString> known;
    known.reserve(existing.size() + contents.contacts.size());
    for (const Contact& c : existing) known.insert(addressKey(c.Email));
    const qsizetype room = std::max<qsizetype>(0, MaxContactCount - existing.size());

    for (const ImportedContact& imported : contents.contacts) {
        Contact c;
        c.Name = CleanImportedText(imported.Name);
        c.NickName = CleanImportedText(imported.NickName);
        c.Email = CleanImportedText(imported.Email);
        if (!IsEmailValid(c.Email)) {
            ++r.noAddress;
            continue;
        }
        if (!IsContactInputValid(c.Name, c.Email)) {
            ++r.noName;
            continue;
        }
        const QString key = addressKey(c.Email);
        if (known.contains(key)) {
            ++r.duplicate;
            continue;
        }
        if (r.added.size() >= room) {
            ++r.overLimit;
            continue;
        }
        known.insert(key);
        r.added.append(c);
    }
    return r;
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
