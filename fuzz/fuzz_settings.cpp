// The settings file: any bytes load without harm (a damaged password included), and what is
// saved loads back the same.

#include "core/Definition.h"
#include "core/Encrypter.h"
#include "core/Ini.h"
#include "core/Settings.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora::InitFolders(QStringLiteral("/velmora-fuzz/app"), QStringLiteral("/velmora-fuzz/temp"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    velmora::IniFile ini;
    ini.Parse(bytes);
    velmora::SettingsValues v = velmora::SettingsFromIni(ini);
    if (v.GreetingSpeed < 1 || v.GreetingSpeed > 10 || v.BlendLevel < 0 || v.BlendLevel > 255) __builtin_trap();
    if (v.OutputPath.trimmed().isEmpty() || v.LinkURL.trimmed().isEmpty()) __builtin_trap();

    velmora::IniFile saved;
    saved.Parse(velmora::SettingsToIni(v).ToBytes());
    // A password too long for the file is not kept in it.
    if (velmora::EncodeSystemText(v.SenderPassword).size() > velmora::MaxStoredPasswordBytes) v.SenderPassword.clear();
    if (velmora::SettingsFromIni(saved) != v) __builtin_trap();

    QByteArray raw;
    velmora::TEncryption::FromHex(velmora::DecodeSystemText(bytes), &raw);
    return 0;
}
