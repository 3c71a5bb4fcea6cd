#include "Placeholders.h"

namespace velmora {

QString ReplacePlaceholders(const QString& text, const QString& name, const QString& nickName, const QString& email) {
    QString out = text;
    out.replace(NamePlaceholder, name, Qt::CaseInsensitive);
    out.replace(NickNamePlaceholder, nickName, Qt::CaseInsensitive);
    out.replace(EmailPlaceholder, email, Qt::CaseInsensitive);
    return out;
}

}  // namespace velmora
