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
        ReadStatus why = ReadStatus::Ok;
        const QString reason =
            IsKeptUnchanged(SideFilePath(name), &why)
                ? QStringLiteral("It was not loaded at start (%1), so it was left as it was.")
                      .arg(ReadStatusText(why).chopped(1).toLower())
                : QStringLiteral("It could not be written.");
        text += QStringLiteral("\n\n%1\n%2").arg(shown(name), reason);
    }
    return text.isEmpty() ? text
                          : QStringLiteral("Some of your data could not be saved; the changes in these files are lost:") + text;
}

}  // namespace velmora
