#pragma once
// The contact placeholders of greetings, subjects and mail bodies, kept in one place.

#include <QString>

namespace velmora {

inline const QString NamePlaceholder = QStringLiteral("%Name%");
inline const QString NickNamePlaceholder = QStringLiteral("%Nick name%");
inline const QString EmailPlaceholder = QStringLiteral("%Email%");

// What the insert buttons put at the cursor: the placeholder with a blank on each side, so that
// it stands apart from the words around it.
inline const QString NamePlaceholderToken = QLatin1Char(' ') + NamePlaceholder + QLatin1Char(' ');
inline const QString NickNamePlaceholderToken = QLatin1Char(' ') + NickNamePlaceholder + QLatin1Char(' ');
inline const QString EmailPlaceholderToken = QLatin1Char(' ') + EmailPlaceholder + QLatin1Char(' ');

// Every "%Name%", then every "%Nick name%", then every "%Email%", letter case ignored; each pass
// works on the result of the one before and never rescans what it inserted.
QString ReplacePlaceholders(const QString& text, const QString& name, const QString& nickName, const QString& email);

}  // namespace velmora
