// The profile reader and writer: classic lookup rules, the exact text it writes, and damaged
// input that must load what it can.

#include "core/Ini.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>

using namespace velmora;

namespace {

IniFile parsed(const QByteArray& text) {
    IniFile ini;
    ini.Parse(text);
    return ini;
}

TEST(Ini, LooksUpLikeAClassicProfile) {
    const IniFile ini = parsed(
        "; a comment\r\n"
        "orphan=ignored\n"
        "[Common]\r"
        "  Subject =  Hello %Name%  \r\n"
        "subject=second key of the same name\n"
        "Quoted=\"kept as written\"\n"
        "no equals sign here\n"
        "=no key\n"
        "Eq=a=b\n"
        "[ common ]\n"
        "Late=in a second section of the same name\n"
        "[Open\n"
        "k=v\n");
    EXPECT_EQ(ini.ReadString("COMMON", "SUBJECT"), "Hello %Name%");
    EXPECT_EQ(ini.ReadString("Common", "Quoted"), "\"kept as written\"");
    EXPECT_EQ(ini.ReadString("Common", "Eq"), "a=b");
    EXPECT_EQ(ini.ReadString("Common", "Late", "default"), "default");  // the first section wins
    EXPECT_EQ(ini.ReadString("Open", "k"), "v");
    EXPECT_FALSE(ini.KeyExists("Common", "orphan"));
    EXPECT_EQ(ini.Keys("common"), QStringList({"Subject", "Quoted", "Eq"}));
    EXPECT_EQ(ini.Sections(), QStringList({"Common", "Open"}));
}

TEST(Ini, IntegersAndBooleans) {
    struct Case {
        const char* value;
        int expected;
    };
    const Case cases[] = {{"3", 3},          {" 42 ", 42},   {"+4", 4},           {"-2", -2},
                          {"-2147483648", INT_MIN},          {"2147483647", INT_MAX}, {"2147483648", -1},
                          {"99999999999999999999", -1},      {"3x", -1},          {"", -1},
                          {"-", -1},         {"0x10", -1},   {"1.0", -1},         {"１", -1}};
    for (const Case& c : cases) {
        IniFile ini;
        ini.WriteString("S", "K", QString::fromUtf8(c.value));
        EXPECT_EQ(ini.ReadInteger("S", "K", -1), c.expected) << c.value;
    }
    EXPECT_EQ(parsed("[S]\n").ReadInteger("S", "missing", 7), 7);

    const IniFile b = parsed("[S]\nOne=1\nTwo=2\nZero=0\nWord=yes\n");
    EXPECT_TRUE(b.ReadBool("S", "One", false));
    EXPECT_TRUE(b.ReadBool("S", "Two", false));
    EXPECT_FALSE(b.ReadBool("S", "Zero", true));
    EXPECT_FALSE(b.ReadBool("S", "Word", false));
    EXPECT_TRUE(b.ReadBool("S", "Word", true));
}

TEST(Ini, WritesSectionsAndKeysInOrderWithCrLf) {
    IniFile ini;
    ini.WriteInteger("Common", "Number", 2);
    ini.WriteBool("Contact0", "Use", true);
    ini.WriteString("Contact0", "Name", "Ann");
    ini.WriteString("contact0", "NAME", "Anne");  // an existing key keeps its place and spelling
    ini.WriteString("Contact0", "Note", "line one\r\n[Common]\nNumber=99");
    EXPECT_EQ(ini.ToBytes(), QByteArray("[Common]\r\nNumber=2\r\n[Contact0]\r\nUse=1\r\nName=Anne\r\n"
                                        "Note=line one  [Common] Number=99\r\n"));
    // The forged section stays part of the value.
    EXPECT_EQ(parsed(ini.ToBytes()).ReadInteger("Common", "Number", -1), 2);

    ini.EraseSection("CONTACT0");
    EXPECT_EQ(ini.ToBytes(), QByteArray("[Common]\r\nNumber=2\r\n"));
}

TEST(Ini, TextIsUtf8AndOtherBytesReadAsLatin1) {
    EXPECT_EQ(parsed("[S]\nName=J\xc3\xbcrgen\n").ReadString("S", "Name"), QString::fromUtf8("Jürgen"));
    EXPECT_EQ(parsed("[S]\nName=J\xfcrgen\n").ReadString("S", "Name"), QString::fromUtf8("Jürgen"));
    IniFile ini;
    ini.WriteString("S", "Name", QString::fromUtf8("Jürgen"));
    EXPECT_EQ(ini.ToBytes(), QByteArray("[S]\r\nName=J\xc3\xbcrgen\r\n"));
}

TEST(Ini, DamagedInputLoadsWhatItCan) {
    QByteArray junk;
    for (int i = 0; i < 4096; ++i) junk.append(char((i * 7919) & 0xff));
    QByteArray text = junk + "\n[Common]\nNumber=3\n" + QByteArray(3 * 1024 * 1024, 'x') + QByteArray("\n\x00\x01\x02", 4) +
                      "\r\r\n\n[Tail]\nKey=after the long line\n";
    text.append(QByteArray(1024 * 1024, '\r'));
    QElapsedTimer timer;
    timer.start();
    const IniFile ini = parsed(text);
    EXPECT_EQ(ini.ReadInteger("Common", "Number", -1), 3);
    EXPECT_EQ(ini.ReadString("Tail", "Key"), "after the long line");
    EXPECT_LT(timer.elapsed(), 20000);

    const IniFile empty = parsed("no sections at all\nkey=value\n");
    EXPECT_TRUE(empty.Sections().isEmpty());
    EXPECT_TRUE(empty.ToBytes().isEmpty());
}

QByteArray profileOfSize(qint64 size) {
    QByteArray bytes = "[A]\r\nfirst=1\r\n";
    bytes += QByteArray(size - bytes.size() - 12, ';');
    bytes += "\r\n[B]\r\nb=1\r\n";
    return bytes;
}

TEST(Ini, AProfileOverTheCapIsRefusedAndNeverOverwritten) {
    QTemporaryDir dir;
    // Exactly at the cap: read whole, last line included.
    const QString fits = dir.filePath("fits.ini");
    { QFile f(fits); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write(profileOfSize(MaxProfileFileSize)); }
    IniFile ini;
    ReadStatus status = ReadStatus::Missing;
    ASSERT_TRUE(ini.Load(fits, &status));
    EXPECT_EQ(status, ReadStatus::Ok);
    EXPECT_EQ(ini.ReadInteger("B", "b", 0), 1);

    // One byte more: nothing is read (not the first 8 MiB of it), and the save that would put
    // the empty profile in its place is refused, leaving the file byte for byte as it was.
    const QString big = dir.filePath("Contact.ini");
    const QByteArray original = profileOfSize(MaxProfileFileSize + 1);
    { QFile f(big); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); f.write(original); }
    EXPECT_FALSE(ini.Load(big, &status));
    EXPECT_EQ(status, ReadStatus::TooLarge);
    EXPECT_TRUE(ini.Sections().isEmpty());
    ini.WriteString("A", "first", "2");
    EXPECT_FALSE(ini.Save(big));
    EXPECT_FALSE(WriteFileAtomically(dir.filePath("./Contact.ini"), "x"));  // the same file by another name
    QFile back(big);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_TRUE(back.readAll() == original);
    ReadStatus why = ReadStatus::Ok;
    EXPECT_TRUE(IsKeptUnchanged(big, &why));
    EXPECT_EQ(why, ReadStatus::TooLarge);

    // A missing file is simply empty, and saving it later is fine.
    EXPECT_FALSE(ini.Load(dir.filePath("missing.ini"), &status));
    EXPECT_EQ(status, ReadStatus::Missing);
    EXPECT_TRUE(ini.Sections().isEmpty());
    EXPECT_FALSE(IsKeptUnchanged(dir.filePath("missing.ini")));
    EXPECT_TRUE(ini.Save(dir.filePath("missing.ini")));
}

TEST(Ini, SaveFailsCleanlyWhereTheFileCannotBeWritten) {
    QTemporaryDir dir;
    IniFile ini;
    ini.WriteString("S", "K", "V");
    EXPECT_FALSE(ini.Save(dir.filePath("no such folder/x.ini")));
    ASSERT_TRUE(ini.Save(dir.filePath("x.ini")));
    IniFile back;
    ASSERT_TRUE(back.Load(dir.filePath("x.ini")));
    EXPECT_EQ(back.ReadString("S", "K"), "V");
}

}  // namespace
