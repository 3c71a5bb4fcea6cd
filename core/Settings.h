#pragma once
// The user's options and mail account in "Velmora.ini", section "Common": every key with its
// default and range, read and written without any window, so that velmora-tool uses the same
// rules as the program. The window pushes these values into its controls and reads them back.

#include <QString>

namespace velmora {

class IniFile;

inline const QString SettingsFileName = QStringLiteral("Velmora.ini");
inline const QString SettingsSection = QStringLiteral("Common");
// The key that hides the stored password; kept in the file so that it can be changed there.
inline const QString DefaultCipherKey = QStringLiteral("Tandem");

// Ranges of the three number fields.
constexpr int GreetingSpeedMin = 1, GreetingSpeedMax = 10;
constexpr int AutoShowTimeMin = 1, AutoShowTimeMax = 9999;
constexpr int BlendLevelMin = 0, BlendLevelMax = 255;
// The longest password the file can keep and give back: 15 cipher blocks of 8 bytes.
constexpr int MaxStoredPasswordBytes = 120;

// The choices of "AttachCards", stored as these texts and shown in this order.
inline const QString AttachProgramCard = QStringLiteral("Program card");
inline const QString AttachWebCard = QStringLiteral("Web card");
inline const QString AttachBothCards = QStringLiteral("Both");

// The choices of "CardSystem": which systems the built cards run on, stored and shown so.
inline const QString CardSystemWindows = QStringLiteral("Windows");
inline const QString CardSystemLinux = QStringLiteral("Linux");
inline const QString CardSystemBoth = QStringLiteral("Windows and Linux");

struct SettingsValues {
    bool ReduceNoise = false;
    bool QualityRecording = false;
    bool GreetingScrolling = true;
    int GreetingSpeed = 6;
    bool ManualShow = true;
    int AutoShowTime = 6;
    bool Lock = false;
    bool AlphaBlend = false;
    int BlendLevel = 230;
    bool LinkToURL = true;
    bool IncludeMusic = true;
    bool IncludeAudio = true;
    QString Subject;
    QString OutputPath;  // AppFolder when not set
    QString LinkURL;     // HomePageURL when not set
    QString SmtpServer;
    QString SmtpPort = QStringLiteral("25");
    QString SenderAddress;
    QString SenderAccount;
    QString SenderPassword;  // in the clear here; enciphered only in the file
    // Lets the password go to a server that is not on this machine without encryption.
    bool AllowPlainLogin = false;
    QString CipherKey = DefaultCipherKey;
    // A web card opens for every recipient, on any system or phone; the program card only on a
    // desktop. Both go out unless the user chooses otherwise.
    bool WebCard = true;  // a web card beside every program card built
    QString AttachCards = AttachBothCards;  // one of the three choices above
    QString CardSystem = CardSystemWindows;    // one of the three systems' choices above

    bool operator==(const SettingsValues&) const = default;
};

// The first-run values: the table's defaults, the output folder AppFolder and the link
// HomePageURL.
SettingsValues DefaultSettings();

// What a file's keys give. Integers are clamped to their field's range; an empty or blank
// "OutputPath" or "LinkURL" gives its default; an "AttachCards" or "CardSystem" that is none of
// its choices (letter case aside) gives the default; a "SenderPass" that cannot be deciphered gives an
// empty password and sets *passwordDamaged.
SettingsValues SettingsFromIni(const IniFile& ini, bool* passwordDamaged = nullptr);
// Every key in its fixed order. With keepPassword false "SenderPass" is written empty (the
// password is kept in the desktop's secret store instead).
IniFile SettingsToIni(const SettingsValues& values, bool keepPassword = true);

// A missing or unreadable file gives the defaults.
SettingsValues LoadSettingsFile(const QString& path, bool* passwordDamaged = nullptr);
// Replaces the file atomically, readable and writable by its owner only (WriteFileAtomically).
// False (and the old file left whole) when it cannot be written, or when it was refused at load;
// *error then says why.
bool SaveSettingsFile(const QString& path, const SettingsValues& values, bool keepPassword = true,
                      QString* error = nullptr);

// "SenderPass": the password's bytes enciphered with the key, as upper-case hexadecimal. Empty
// for an empty password or one longer than MaxStoredPasswordBytes, which could not be read back.
QString EncipherPassword(const QString& password, const QString& key);
// The password back, up to its first zero byte; false for text that is not hexadecimal.
bool DecipherPassword(const QString& hex, const QString& key, QString* password);

}  // namespace velmora
