// The password cipher (checked against published DES results where it must equal DES) and the
// settings file: defaults, ranges, fallbacks, the stored password and how the file is written.

#include "core/Definition.h"
#include "core/Encrypter.h"
#include "core/Ini.h"
#include "core/Settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmora;

namespace {

// Turns a hex string into raw bytes for keys and blocks.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// Runs one 8-byte block through CipherBlock, so key and in must each hold at least 8 bytes. With
// standard set to true it uses the DES key schedule, and with false the program's own; the next
// tests compare the two.
QByteArray block(const QByteArray& key, const QByteArray& in, TActionType action, bool standard) {
    uint8_t out[8];
    TEncryption::CipherBlock(reinterpret_cast<const uint8_t*>(key.constData()), reinterpret_cast<const uint8_t*>(in.constData()),
                             out, action, standard);
    return QByteArray(reinterpret_cast<const char*>(out), 8);
}

// Prepends the [Common] header so callers supply only key lines. Several keys must be separated by
// CRLF.
SettingsValues fromText(const QByteArray& text) {
    IniFile ini;
    ini.Parse("[Common]\r\n" + text);
    return SettingsFromIni(ini);
}

}  // namespace

TEST(Cipher, StandardScheduleMatchesPublishedDesResults) {
    // FIPS 81 / NIST SP 800-17 known answers and the classic worked examples.
    const struct {
        const char *key, *plain, *cipher;
    } vectors[] = {
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
        {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
        {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
        {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
        {"1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
        {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    };
    // Each vector is checked both ways: the plain block encrypts to the cipher block, and the
    // cipher block decrypts back.
    for (const auto& v : vectors) {
        EXPECT_EQ(block(hex(v.key), hex(v.plain), TActionType::Encryption, true).toHex().toUpper(), QByteArray(v.cipher)) << v.key;
        EXPECT_EQ(block(hex(v.key), hex(v.cipher), TActionType::Decryption, true).toHex().toUpper(), QByteArray(v.plain)) << v.key;
    }
}

TEST(Cipher, OurScheduleDiffersFromDesOnlyThroughTheKey) {
    const QByteArray zeroKey(8, '\0');
    // "Tandem" is padded with zero bytes to the 8 bytes that a block key needs.
    const QByteArray tandem = QByteArray("Tandem").leftJustified(8, '\0');
    for (const char* plain : {"0000000000000000", "4E6F772069732074", "FFFFFFFFFFFFFFFF"}) {
        // All subkeys of a zero key are zero, whichever bit they take.
        EXPECT_EQ(block(zeroKey, hex(plain), TActionType::Encryption, false), block(zeroKey, hex(plain), TActionType::Encryption, true));
        const QByteArray c = block(tandem, hex(plain), TActionType::Encryption, false);
        // With a non-zero key the two schedules give different blocks, yet the program's own
        // schedule still decrypts what it encrypted.
        EXPECT_NE(c, block(tandem, hex(plain), TActionType::Encryption, true));
        EXPECT_EQ(block(tandem, c, TActionType::Decryption, false), hex(plain));
    }
}

TEST(Cipher, LengthRulesOfInputKeyAndOutput) {
    // outputLength defaults to 0 here, which keeps every block; a value of 8 keeps only the last
    // block.
    auto encipher = [](const QByteArray& input, uint16_t outputLength = 0) {
        TEncryption e;
        e.OutputLength = outputLength;
        e.SetKey("Tandem");
        e.SetInput(input);
        e.Execute();
        return e;
    };
    // One block holds up to 8 input bytes and prints as 16 hex digits. A ninth byte starts a
    // second block, which gives 32 digits.
    EXPECT_EQ(encipher("a").HexOutput().size(), 16);
    EXPECT_EQ(encipher("abcdefgh").HexOutput().size(), 16);
    EXPECT_EQ(encipher("abcdefghi").HexOutput().size(), 32);
    EXPECT_TRUE(encipher("").Output().isEmpty());
    // With the default length of 8 only the last block is kept.
    const QByteArray twenty = "abcdefghijklmnopqrst";
    EXPECT_EQ(encipher(twenty, 8).Output(), encipher(twenty).Output().right(8));
    // Over-long input and key are refused; the old values stay.
    EXPECT_TRUE(encipher(QByteArray(128, 'x')).Output().isEmpty());
    // 127 bytes are accepted and padded to 16 blocks, which is 128 output bytes, while 128 input
    // bytes are refused.
    EXPECT_EQ(encipher(QByteArray(127, 'x')).Output().size(), 128);
    TEncryption k;
    k.SetKey("Tandem");
    // Nine characters exceed the 8-byte key, so SetKey keeps the earlier key.
    k.SetKey("123456789");
    EXPECT_EQ(k.Key(), "Tandem");

    // Deciphering gives the plain bytes and the zeros that filled the last block.
    TEncryption d;
    d.OutputLength = 0;
    d.SetKey("Tandem");
    d.Action = TActionType::Decryption;
    // Lower-case hex is accepted as input.
    ASSERT_TRUE(d.SetHexInput(encipher("abc").HexOutput().toLower()));
    d.Execute();
    EXPECT_EQ(d.Output(), QByteArray("abc\0\0\0\0\0", 8));
    // "0G" is not valid hex, so SetHexInput refuses it and keeps the input it had.
    EXPECT_FALSE(d.SetHexInput("0G"));
    EXPECT_EQ(d.Input(), encipher("abc").Output());  // unchanged
}

class SettingsTest : public ::testing::Test {
protected:
    QTemporaryDir app, temp;
    // Both folder paths get a trailing slash. AppFolder() then names the app folder, which is
    // where the settings file lives.
    void SetUp() override { InitFolders(app.path() + "/", temp.path() + "/"); }
    QString file() const { return app.filePath("Velmora.ini"); }
};

TEST_F(SettingsTest, FirstRunGivesTheDefaults) {
    const SettingsValues v = LoadSettingsFile(file());
    EXPECT_EQ(v.GreetingSpeed, 6);
    EXPECT_EQ(v.AutoShowTime, 6);
    EXPECT_EQ(v.BlendLevel, 230);
    // The default output folder is the app folder given to InitFolders in SetUp.
    EXPECT_EQ(v.OutputPath, AppFolder());
    EXPECT_EQ(v.LinkURL, HomePageURL);
    EXPECT_EQ(v.SmtpPort, "25");
    EXPECT_TRUE(v.IncludeMusic && v.IncludeAudio && v.ManualShow && v.GreetingScrolling && v.LinkToURL);
    EXPECT_FALSE(v.ReduceNoise || v.QualityRecording || v.Lock || v.AlphaBlend || v.AllowPlainLogin);
    EXPECT_TRUE(v.Subject.isEmpty() && v.SmtpServer.isEmpty() && v.SenderPassword.isEmpty());
    EXPECT_EQ(v.CipherKey, "Tandem");
    // A web card opens for every recipient: it is made and sent unless the user says otherwise.
    EXPECT_TRUE(v.WebCard);
    EXPECT_EQ(v.AttachCards, "Both");
    EXPECT_EQ(v.CardSystem, "Windows");
}

TEST_F(SettingsTest, WebCardAndTheCardsToAttachComeBackAndAStrangeChoiceIsTheDefault) {
    const struct {
        const char* stored;
        const char* loaded;
    } cases[] = {
        {"AttachCards=Web card", "Web card"},
        {"AttachCards=Both", "Both"},
        {"AttachCards=  both ", "Both"},
        {"AttachCards=Program card", "Program card"},
        {"AttachCards=Everything", "Both"},
        {"AttachCards=", "Both"},
        {"AttachCards=Card Ann.exe", "Both"},
    };
    // Choices are matched after trimming and regardless of case, and come back in their canonical
    // spelling. Anything unknown or empty, including a file name, falls back to Both.
    for (const auto& c : cases) EXPECT_EQ(fromText(c.stored).AttachCards, c.loaded) << c.stored;
    const struct {
        const char* stored;
        const char* loaded;
    } systems[] = {
        {"CardSystem=Linux", "Linux"},
        {"CardSystem= windows and linux ", "Windows and Linux"},
        {"CardSystem=Windows", "Windows"},
        {"CardSystem=Mac", "Windows"},
        {"CardSystem=", "Windows"},
    };
    // CardSystem follows the same rule, with Windows as the fallback.
    for (const auto& c : systems) EXPECT_EQ(fromText(c.stored).CardSystem, c.loaded) << c.stored;
    EXPECT_TRUE(fromText("WebCard=1").WebCard);
    EXPECT_FALSE(fromText("WebCard=0").WebCard);
    // "yes" reads as true as well, so a non-numeric value does not count as false here.
    EXPECT_TRUE(fromText("WebCard=yes").WebCard);

    // Each pass saves one combination, loads it back whole and checks that AttachCards is stored
    // as the exact choice string.
    for (const QString& choice : {AttachProgramCard, AttachWebCard, AttachBothCards}) {
        SettingsValues v = DefaultSettings();
        v.WebCard = choice != AttachProgramCard;
        v.AttachCards = choice;
        v.CardSystem = choice == AttachWebCard ? CardSystemBoth : CardSystemLinux;
        ASSERT_TRUE(SaveSettingsFile(file(), v));
        EXPECT_EQ(LoadSettingsFile(file()), v) << choice.toStdString();
        IniFile ini;
        ASSERT_TRUE(ini.Load(file()));
        EXPECT_EQ(ini.ReadString("Common", "AttachCards"), choice);
    }
}

TEST_F(SettingsTest, ValuesAreKeptInTheirFieldsRanges) {
    // BlendLevel is clamped to 0..255 and GreetingSpeed is raised to at least 1. A value that is
    // not a number gives the default 6, and AutoShowTime is capped at 9999.
    EXPECT_EQ(fromText("BlendLevel=999").BlendLevel, 255);
    EXPECT_EQ(fromText("BlendLevel=-4").BlendLevel, 0);
    EXPECT_EQ(fromText("GreetingSpeed=0").GreetingSpeed, 1);
    EXPECT_EQ(fromText("GreetingSpeed=fast").GreetingSpeed, 6);
    EXPECT_EQ(fromText("AutoShowTime=123456").AutoShowTime, 9999);
    EXPECT_FALSE(fromText("ManualShow=0").ManualShow);
    EXPECT_TRUE(fromText("Lock=7").Lock);
    // A bad IncludeMusic value does not disturb the next key, and that value itself still reads as
    // true.
    EXPECT_FALSE(fromText("IncludeMusic=x\r\nIncludeAudio=0").IncludeAudio);
    EXPECT_TRUE(fromText("IncludeMusic=x").IncludeMusic);
    // Empty or blank OutputPath and LinkURL fall back to their defaults, but an empty SmtpPort
    // stays empty rather than becoming 25.
    EXPECT_EQ(fromText("OutputPath=").OutputPath, AppFolder());
    EXPECT_EQ(fromText("OutputPath=   ").OutputPath, AppFolder());
    EXPECT_EQ(fromText("OutputPath=/cards/").OutputPath, "/cards/");
    EXPECT_EQ(fromText("LinkURL= ").LinkURL, HomePageURL);
    EXPECT_EQ(fromText("SmtpPort=").SmtpPort, "");
}

TEST_F(SettingsTest, PasswordIsStoredEncipheredAndComesBackForEveryLengthUpTo120) {
    // Eight characters fill one block, which is 16 hex digits, and nine characters take two
    // blocks, which is 32.
    EXPECT_EQ(EncipherPassword("12345678", DefaultCipherKey).size(), 16);
    EXPECT_EQ(EncipherPassword("123456789", DefaultCipherKey).size(), 32);
    for (int n = 0; n <= 120; ++n) {
        SettingsValues v = DefaultSettings();
        QString pw;
        // Uses printable ASCII from '!' to '~', shifted by n so that each length gets a different
        // password.
        for (int i = 0; i < n; ++i) pw += QChar(u'!' + (i * 7 + n) % 94);
        v.SenderPassword = pw;
        ASSERT_TRUE(SaveSettingsFile(file(), v));
        EXPECT_EQ(LoadSettingsFile(file()).SenderPassword, pw) << n;
    }
    IniFile ini;
    ASSERT_TRUE(ini.Load(file()));
    // Only the last saved file, with the 120-character password, is checked here; its stored value
    // is hex, so no '!' appears.
    EXPECT_FALSE(ini.ReadString("Common", "SenderPass").contains("!"));
    // Longer ones could not be read back, so none is written rather than a broken one.
    EXPECT_TRUE(EncipherPassword(QString(121, 'x'), DefaultCipherKey).isEmpty());
}

TEST_F(SettingsTest, DamagedPasswordReadsAsEmptyAndTheRestLoads) {
    bool damaged = false;
    IniFile ini;
    ini.Parse("[Common]\r\nSenderPass=ZZ12\r\nSmtpServer=mail.example.com\r\n");
    // The damaged flag is raised when the stored hex cannot be read, and the other keys still
    // load.
    const SettingsValues v = SettingsFromIni(ini, &damaged);
    EXPECT_TRUE(damaged);
    EXPECT_TRUE(v.SenderPassword.isEmpty());
    EXPECT_EQ(v.SmtpServer, "mail.example.com");
    // Too long to be taken: empty, but not damaged.
    ini.Parse("[Common]\r\nSenderPass=" + QByteArray(256, 'A') + "\r\n");
    EXPECT_TRUE(SettingsFromIni(ini, &damaged).SenderPassword.isEmpty());
    // The same variable reads false now, which shows that SettingsFromIni clears the flag as well
    // as setting it.
    EXPECT_FALSE(damaged);
}

TEST_F(SettingsTest, TheCipherKeyIsASetting) {
    SettingsValues v = DefaultSettings();
    v.SenderPassword = "hunter2";
    v.CipherKey = "Other";
    ASSERT_TRUE(SaveSettingsFile(file(), v));
    IniFile ini;
    ASSERT_TRUE(ini.Load(file()));
    EXPECT_EQ(ini.ReadString("Common", "CipherKey"), "Other");
    // Enciphered with "Other", the stored value differs from the default key's result, and loading
    // deciphers it with the stored key.
    EXPECT_NE(ini.ReadString("Common", "SenderPass"), EncipherPassword("hunter2", DefaultCipherKey));
    EXPECT_EQ(LoadSettingsFile(file()).SenderPassword, "hunter2");
}

TEST_F(SettingsTest, FileIsWrittenInKeyOrderOwnerOnlyAndAtomically) {
    QFile old(file());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("[Common]\r\nSubject=old\r\n");
    old.close();
    ::chmod(QFile::encodeName(file()).constData(), 0644);

    SettingsValues v = DefaultSettings();
    v.Subject = "Hi %Name%";
    v.SenderPassword = "pw";
    ASSERT_TRUE(SaveSettingsFile(file(), v));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &st), 0);
    // The old file was 0644, and the saved file is 0600, so only its owner can read it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    IniFile ini;
    ASSERT_TRUE(ini.Load(file()));
    // Keys come out in this fixed order, whatever order the old file had.
    EXPECT_EQ(ini.Keys("Common"),
              QStringList({"ReduceNoise", "QualityRecording", "GreetingScrolling", "GreetingSpeed", "ManualShow", "AutoShowTime",
                           "Lock", "AlphaBlend", "BlendLevel", "LinkToURL", "IncludeMusic", "IncludeAudio", "Subject",
                           "OutputPath", "LinkURL", "SmtpServer", "SmtpPort", "SenderAddress", "SenderAccount", "SenderPass",
                           "AllowPlainLogin", "CipherKey", "WebCard", "AttachCards", "CardSystem"}));
    EXPECT_EQ(LoadSettingsFile(file()), v);
    // Without the password (it is in the desktop's store) the key is there but empty.
    ASSERT_TRUE(SaveSettingsFile(file(), v, false));
    ASSERT_TRUE(ini.Load(file()));
    EXPECT_TRUE(ini.KeyExists("Common", "SenderPass"));
    EXPECT_TRUE(ini.ReadString("Common", "SenderPass").isEmpty());

    // A folder that cannot be written keeps the old file whole and says why.
    if (::geteuid() != 0) {
        ::chmod(QFile::encodeName(app.path()).constData(), 0500);
        // With the folder at 0500 no new file can be created beside the old one, so the save must
        // fail and leave the old file as it was. Root is skipped because root ignores these
        // permission bits.
        QString error;
        v.Subject = "new";
        EXPECT_FALSE(SaveSettingsFile(file(), v, true, &error));
        EXPECT_FALSE(error.isEmpty());
        ::chmod(QFile::encodeName(app.path()).constData(), 0700);
        // The old subject is still in the file after the folder is made writable again.
        EXPECT_EQ(LoadSettingsFile(file()).Subject, "Hi %Name%");
    }
    QString error;
    // A folder that does not exist also fails, and the save gives a reason.
    EXPECT_FALSE(SaveSettingsFile(app.filePath("no/such/folder/Velmora.ini"), v, true, &error));
    EXPECT_FALSE(error.isEmpty());
    // Looks for hidden leftovers named after the settings file in the app folder.
    EXPECT_TRUE(QDir(app.path()).entryList({".Velmora*"}, QDir::Hidden | QDir::Files).isEmpty());  // no temporary left
}
