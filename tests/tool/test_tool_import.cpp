// velmora-tool import-contacts: the contact file it makes or extends, what it prints, and the
// contact file it never harms.

#include "mail/Contacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velmora;

namespace {

struct ToolRun {
    int code;
    QString out, err;
};

ToolRun tool(const QStringList& args) {
    QProcess p;
    p.start(qEnvironmentVariable("VELMORA_BIN_DIR") + "/velmora-tool", QStringList{"import-contacts"} + args);
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(ToolImport, MakesTheContactFileThenAppendsToIt) {
    QTemporaryDir d;
    const QString contacts = d.filePath("Contact.ini");
    put(d.filePath("friends.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEMAIL:ann@example.com\r\nEND:VCARD\r\n"
                                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nEMAIL:bob\r\nEND:VCARD\r\n");
    ToolRun r = tool({d.filePath("friends.vcf"), contacts});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QString("1 contact was imported from friends.vcf.\n\n1 was skipped:\n"
                             "- 1 without a valid e-mail address\n"));
    EXPECT_EQ(readAll(contacts), QByteArray("[Common]\r\nNumber=1\r\n[Contact0]\r\nUse=0\r\nName=Ann\r\nNickName=\r\n"
                                            "Email=ann@example.com\r\nBuildTime=\r\nDateSend=\r\n"));

    // A second import keeps the rows there (tick and times too) and adds the new ones after them.
    QList<Contact> rows = LoadContacts(contacts);
    rows[0].Use = true;
    rows[0].BuildTime = "1/2/26 10:00:00";
    ASSERT_TRUE(SaveContacts(contacts, rows));
    put(d.filePath("work.csv"), "Name,E-mail Address\r\nAnn Other,ANN@example.com\r\nCarl,carl@example.com\r\n");
    r = tool({d.filePath("work.csv"), contacts});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QString("1 contact was imported from work.csv.\n\n1 was skipped:\n"
                             "- 1 with an e-mail address already in the list\n"));
    EXPECT_EQ(LoadContacts(contacts), (QList<Contact>{Contact{true, "Ann", "", "ann@example.com", "1/2/26 10:00:00", ""},
                                                      Contact{false, "Carl", "", "carl@example.com", "", ""}}));

    // Nothing new: the file is left as it is.
    const QByteArray before = readAll(contacts);
    r = tool({d.filePath("work.csv"), contacts});
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith("No contacts were imported from work.csv."));
    EXPECT_EQ(readAll(contacts), before);
}

TEST(ToolImport, FailuresLeaveTheContactFileAsItWas) {
    QTemporaryDir d;
    const QString contacts = d.filePath("Contact.ini");
    const QByteArray original = "[Common]\r\nNumber=1\r\n[Contact0]\r\nUse=1\r\nName=Ann\r\nEmail=ann@example.com\r\n";
    put(contacts, original);
    put(d.filePath("good.csv"), "Email,Name\nbob@example.com,Bob\n");
    put(d.filePath("phones.csv"), "Name,Phone\nBob,555\n");

    struct Case {
        const char* what;
        QStringList args;
        int code;
        const char* err;
    } cases[] = {
        {"no such file", {d.filePath("none.vcf"), contacts}, 1, "does not exist"},
        {"no e-mail column", {d.filePath("phones.csv"), contacts}, 1, "no e-mail column"},
        {"a folder as the contact file", {d.filePath("good.csv"), d.path()}, 1, "cannot be read"},
        {"one argument", {d.filePath("good.csv")}, 2, "usage"},
        {"an option", {"--force", contacts}, 2, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = tool(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_EQ(readAll(contacts), original);
    }

    // A contact file that is there but cannot be read (a pipe here) is never replaced by one
    // without its rows; one whose folder is gone cannot be written, and nothing is made.
    const QString pipe = d.filePath("pipe.ini");
    ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    ToolRun r = tool({d.filePath("good.csv"), pipe});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("not a regular file")) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(pipe).isFile() == false && QFileInfo::exists(pipe));
    r = tool({d.filePath("good.csv"), d.filePath("gone/Contact.ini")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("cannot be written")) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(d.filePath("gone")));
}

}  // namespace
