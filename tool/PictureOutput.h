#pragma once
// Shared by the picture subcommands: binary PPM output, written atomically.

#include "pictures/Picture.h"

#include <QSaveFile>
#include <QMap>
#include <QString>
#include <QStringList>

namespace velmora::tool {

// P6, maxval 255, rows top to bottom, red-green-blue. Either the whole file or nothing.
inline bool WritePpm(const PictureBitmap& bitmap, const QString& path, QString* error) {
    QSaveFile file(path);
    // Unbuffered, so that no failed write hides in a late flush that the commit does not check.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    const QByteArray head = QStringLiteral("P6\n%1 %2\n255\n").arg(bitmap.width).arg(bitmap.height).toLatin1();
    file.write(head);
    QByteArray row(int(bitmap.stride()), Qt::Uninitialized);
    for (int32_t y = 0; y < bitmap.height; ++y) {
        const uint8_t* s = bitmap.row(y);
        char* d = row.data();
        for (int32_t x = 0; x < bitmap.width; ++x, s += 3, d += 3) {
            d[0] = char(s[2]);
            d[1] = char(s[1]);
            d[2] = char(s[0]);
        }
        file.write(row);
    }
    if (!file.commit()) {
        *error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

// Splits arguments into positionals and --options (an option taking a value consumes the next
// argument). False for an unknown option or a missing value.
struct ParsedArgs {
    QStringList positional;
    QMap<QString, QString> options;
};

inline bool ParseArgs(const QStringList& args, const QStringList& withValue, const QStringList& flags, ParsedArgs& out) {
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.startsWith(QLatin1String("--"))) {
            if (withValue.contains(a)) {
                if (i + 1 >= args.size()) return false;
                out.options.insert(a, args[++i]);
            } else if (flags.contains(a)) {
                out.options.insert(a, QString());
            } else {
                return false;
            }
        } else {
            out.positional << a;
        }
    }
    return true;
}

}  // namespace velmora::tool
