#include "SideFiles.h"

#include "core/Definition.h"
#include "core/Ini.h"
#include "core/Settings.h"
#include "greeting/GreetingDocument.h"
#include "mail/Contacts.h"
#include "mail/SavedTexts.h"

#include <QDir>

namespace velmora {

namespace {

QString shown(const QString& name) { return QDir::toNativeSeparators(SideFilePath(name)); }

}  // namespace

QStringList SideFileNames() {
    return {SettingsFileName, ContactFileName, MailBodyFileName, LiteralFileName, AttachmentListFileName};
}

QString SideFileLoadMessage(const QStringList& names) {
    QString text;
    for (const QString& name : names) {
        ReadStatus why = ReadStatus::Ok;
        if (!IsKeptUnchanged(SideFilePath(name), &why)) continue;
        text += QStringLiteral("\n\n%1\n%2 It was not loaded, and it will be left as it is.")
                    .arg(shown(name), ReadStatusText(why));
    }
    return text.isEmpty() ? text : QStringLiteral("Some of your saved data could not be loaded:") + text;
}

QString SideFileSaveMessage(const QStringList& failedNames) {
    QString text;
    for (const QString& name : failedNames) {
        QString reason = SaveFailureReason(SideFilePath(name));
        if (reason.isEmpty()) reason = QStringLiteral("It could not be written.");
        else if (!IsKeptUnchanged(SideFilePath(name))) reason = QStringLiteral("It could not be written: %1.").arg(reason);
        text += QStringLiteral("\n\n%1\n%2").arg(shown(name), reason);
    }
    return text.isEmpty() ? text
                          : QStringLiteral("Some of your data could not be saved; the changes in these files are lost, "
                                           "and each file keeps what it held before:") +
                                text;
}

}  // namespace velmora
