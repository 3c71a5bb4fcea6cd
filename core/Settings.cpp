#include "Settings.h"

#include "Definition.h"
#include "Encrypter.h"
#include "Ini.h"

#include <algorithm>

namespace velmora {

namespace {

bool isBlank(const QString& text) { return text.trimmed().isEmpty(); }

int readClamped(const IniFile& ini, const QString& key, int defaultValue, int min, int max) {
    return std::clamp(ini.ReadInteger(SettingsSection, key, defaultValue), min, max);
}

}  // namespace

SettingsValues DefaultSettings() {
    SettingsValues v;
    v.OutputPath = AppFolder();
    v.LinkURL = HomePageURL;
    return v;
}

SettingsValues SettingsFromIni(const IniFile& ini, bool* passwordDamaged) {
    const SettingsValues d = DefaultSettings();
    const QString& s = SettingsSection;
    SettingsValues v;
    v.ReduceNoise = ini.ReadBool(s, QStringLiteral("ReduceNoise"), d.ReduceNoise);
    v.QualityRecording = ini.ReadBool(s, QStringLiteral("QualityRecording"), d.QualityRecording);
    v.GreetingScrolling = ini.ReadBool(s, QStringLiteral("GreetingScrolling"), d.GreetingScrolling);
    v.GreetingSpeed = readClamped(ini, QStringLiteral("GreetingSpeed"), d.GreetingSpeed, GreetingSpeedMin, GreetingSpeedMax);
    v.ManualShow = ini.ReadBool(s, QStringLiteral("ManualShow"), d.ManualShow);
    v.AutoShowTime = readClamped(ini, QStringLiteral("AutoShowTime"), d.AutoShowTime, AutoShowTimeMin, AutoShowTimeMax);
    v.Lock = ini.ReadBool(s, QStringLiteral("Lock"), d.Lock);
    v.AlphaBlend = ini.ReadBool(s, QStringLiteral("AlphaBlend"), d.AlphaBlend);
    v.BlendLevel = readClamped(ini, QStringLiteral("BlendLevel"), d.BlendLevel, BlendLevelMin, BlendLevelMax);
    v.LinkToURL = ini.ReadBool(s, QStringLiteral("LinkToURL"), d.LinkToURL);
    v.IncludeMusic = ini.ReadBool(s, QStringLiteral("IncludeMusic"), d.IncludeMusic);
    v.IncludeAudio = ini.ReadBool(s, QStringLiteral("IncludeAudio"), d.IncludeAudio);
    v.Subject = ini.ReadString(s, QStringLiteral("Subject"), d.Subject);
    v.OutputPath = ini.ReadString(s, QStringLiteral("OutputPath"), d.OutputPath);
    if (isBlank(v.OutputPath)) v.OutputPath = d.OutputPath;
    v.LinkURL = ini.ReadString(s, QStringLiteral("LinkURL"), d.LinkURL);
    if (isBlank(v.LinkURL)) v.LinkURL = d.LinkURL;
    v.SmtpServer = ini.ReadString(s, QStringLiteral("SmtpServer"), d.SmtpServer);
    v.SmtpPort = ini.ReadString(s, QStringLiteral("SmtpPort"), d.SmtpPort);
    v.SenderAddress = ini.ReadString(s, QStringLiteral("SenderAddress"), d.SenderAddress);
    v.SenderAccount = ini.ReadString(s, QStringLiteral("SenderAccount"), d.SenderAccount);
    v.AllowPlainLogin = ini.ReadBool(s, QStringLiteral("AllowPlainLogin"), d.AllowPlainLogin);
    v.CipherKey = ini.ReadString(s, QStringLiteral("CipherKey"), d.CipherKey);
    v.WebCard = ini.ReadBool(s, QStringLiteral("WebCard"), d.WebCard);
    v.AttachCards = d.AttachCards;
    const QString attach = ini.ReadString(s, QStringLiteral("AttachCards"), d.AttachCards).trimmed();
    for (const QString& choice : {AttachProgramCard, AttachWebCard, AttachBothCards})
        if (attach.compare(choice, Qt::CaseInsensitive) == 0) v.AttachCards = choice;
    v.CardSystem = d.CardSystem;
    const QString system = ini.ReadString(s, QStringLiteral("CardSystem"), d.CardSystem).trimmed();
    for (const QString& choice : {CardSystemWindows, CardSystemLinux, CardSystemBoth})
        if (system.compare(choice, Qt::CaseInsensitive) == 0) v.CardSystem = choice;

    const bool damaged = !DecipherPassword(ini.ReadString(s, QStringLiteral("SenderPass")), v.CipherKey, &v.SenderPassword);
    if (passwordDamaged) *passwordDamaged = damaged;
    return v;
}

IniFile SettingsToIni(const SettingsValues& v, bool keepPassword) {
    IniFile ini;
    const QString& s = SettingsSection;
    ini.WriteBool(s, QStringLiteral("ReduceNoise"), v.ReduceNoise);
    ini.WriteBool(s, QStringLiteral("QualityRecording"), v.QualityRecording);
    ini.WriteBool(s, QStringLiteral("GreetingScrolling"), v.GreetingScrolling);
    ini.WriteInteger(s, QStringLiteral("GreetingSpeed"), v.GreetingSpeed);
    ini.WriteBool(s, QStringLiteral("ManualShow"), v.ManualShow);
    ini.WriteInteger(s, QStringLiteral("AutoShowTime"), v.AutoShowTime);
    ini.WriteBool(s, QStringLiteral("Lock"), v.Lock);
    ini.WriteBool(s, QStringLiteral("AlphaBlend"), v.AlphaBlend);
    ini.WriteInteger(s, QStringLiteral("BlendLevel"), v.BlendLevel);
    ini.WriteBool(s, QStringLiteral("LinkToURL"), v.LinkToURL);
    ini.WriteBool(s, QStringLiteral("IncludeMusic"), v.IncludeMusic);
    ini.WriteBool(s, QStringLiteral("IncludeAudio"), v.IncludeAudio);
    ini.WriteString(s, QStringLiteral("Subject"), v.Subject);
    ini.WriteString(s, QStringLiteral("OutputPath"), v.OutputPath);
    ini.WriteString(s, QStringLiteral("LinkURL"), v.LinkURL);
    ini.WriteString(s, QStringLiteral("SmtpServer"), v.SmtpServer);
    ini.WriteString(s, QStringLiteral("SmtpPort"), v.SmtpPort);
    ini.WriteString(s, QStringLiteral("SenderAddress"), v.SenderAddress);
    ini.WriteString(s, QStringLiteral("SenderAccount"), v.SenderAccount);
    ini.WriteString(s, QStringLiteral("SenderPass"), keepPassword ? EncipherPassword(v.SenderPassword, v.CipherKey) : QString());
    ini.WriteBool(s, QStringLiteral("AllowPlainLogin"), v.AllowPlainLogin);
    ini.WriteString(s, QStringLiteral("CipherKey"), v.CipherKey);
    ini.WriteBool(s, QStringLiteral("WebCard"), v.WebCard);
    ini.WriteString(s, QStringLiteral("AttachCards"), v.AttachCards);
    ini.WriteString(s, QStringLiteral("CardSystem"), v.CardSystem);
    return ini;
}

SettingsValues LoadSettingsFile(const QString& path, bool* passwordDamaged) {
    IniFile ini;
    ini.Load(path);  // a missing file reads as empty, so every key takes its default
    return SettingsFromIni(ini, passwordDamaged);
}

bool SaveSettingsFile(const QString& path, const SettingsValues& values, bool keepPassword, QString* error) {
    return WriteFileAtomically(path, SettingsToIni(values, keepPassword).ToBytes(), error);
}

QString EncipherPassword(const QString& password, const QString& key) {
    const QByteArray bytes = EncodeSystemText(password);
    if (bytes.isEmpty() || bytes.size() > MaxStoredPasswordBytes) return {};
    TEncryption cipher;
    cipher.OutputLength = 255;
    cipher.Action = TActionType::Encryption;
    cipher.SetInput(bytes);
    cipher.SetKey(EncodeSystemText(key));
    cipher.Execute();
    return cipher.HexOutput();
}

bool DecipherPassword(const QString& hex, const QString& key, QString* password) {
    password->clear();
    TEncryption cipher;
    cipher.OutputLength = 255;
    cipher.Action = TActionType::Decryption;
    if (!cipher.SetHexInput(hex)) return false;
    cipher.SetKey(EncodeSystemText(key));
    cipher.Execute();
    const QByteArray out = cipher.Output();
    const qsizetype zero = out.indexOf('\0');
    *password = DecodeSystemText(zero < 0 ? out : out.left(zero));
    return true;
}

}  // namespace velmora
