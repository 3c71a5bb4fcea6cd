#include "Format.h"

namespace velmora {

QString ZeroPad(int32_t n, int width) {
    QString digits = QString::number(n);
    if (digits.size() < width) digits.prepend(QString(width - digits.size(), QLatin1Char('0')));
    return digits;
}

QString FormatDuration(int64_t ms) {
    const int64_t s = ms / 1000;
    return ZeroPad(int32_t(s / 3600), 2) + QStringLiteral(" : ") + ZeroPad(int32_t((s / 60) % 60), 2) +
           QStringLiteral(" : ") + ZeroPad(int32_t(s % 60), 2);
}

QString FormatFileSize(int64_t n) {
    int64_t v;
    const char* unit;
    // n * 10 would overflow past 922 PB; no file here is that large, but keep the arithmetic exact.
    if (n > 1048576) {
        v = n / 1048576 * 10 + (n % 1048576) * 10 / 1048576;
        unit = " MB";
    } else if (n > 1024) {
        v = n * 10 / 1024;
        unit = " KB";
    } else {
        v = n * 10;
        unit = " Bytes";
    }
    const int64_t tenth = v % 10;
    QString digits = QString::number(v / 10);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0 && digits[i - 1] != QLatin1Char('-')) grouped += QLatin1Char(',');
        grouped += digits[i];
    }
    if (tenth != 0) grouped += QLatin1Char('.') + QString::number(tenth < 0 ? -tenth : tenth);
    return grouped + QLatin1String(unit);
}

}  // namespace velmora
