// Texts that reach a mail header or the mail client's arguments: whatever they hold, no line
// break gets into a header and no addressee becomes an option.

#include "core/Ini.h"
#include "mail/MailClient.h"
#include "mail/MimeMessage.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = velmora::DecodeSystemText(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QByteArray header = velmora::EncodeHeaderText(text, 7);
    for (const QByteArray& line : header.split('\n'))
        if (line.contains('\r') ? !line.endsWith('\r') || line.indexOf('\r') != line.size() - 1 : false) __builtin_trap();
    // Folded lines start with a blank, so nothing can begin a header of its own.
    const QList<QByteArray> lines = header.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i)
        if (!lines[i].startsWith(' ')) __builtin_trap();

    const QStringList pairs = text.split(QLatin1Char('\n'));
    const QStringList args = velmora::MailClientArguments(pairs);
    if (args.isEmpty() || args.first() != QLatin1String("--utf8")) __builtin_trap();
    if (args.size() % 2 == 0 && args.last().startsWith(QLatin1Char('-'))) __builtin_trap();
    for (const QString& a : velmora::SplitAddresses(text))
        if (velmora::IsUsableMailAddress(a) && (a.contains(QLatin1Char('\r')) || a.contains(QLatin1Char('\n')))) __builtin_trap();
    return 0;
}
