// Rich text (and the plain-text fallback) from any bytes; whatever loads must survive a save and
// a second load with the same text.
#include "greeting/Rtf.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QTextDocument first;
    velmora::LoadRichOrPlain(bytes, &first);
    const QByteArray saved = velmora::WriteRtf(first);
    QTextDocument second;
    if (!velmora::ReadRtf(saved, &second)) __builtin_trap();
    if (first.toPlainText() != second.toPlainText()) __builtin_trap();
    return 0;
}
