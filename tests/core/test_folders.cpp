#include "core/Definition.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

mode_t modeOf(const QString& path) {
    struct stat st {};
    lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode;
}

TEST(TempFolder, IsAPrivateFolderOfThisUser) {
    QTemporaryDir base;
    const QString t = GetTempFolder(base.path());
    ASSERT_FALSE(t.isEmpty());
    EXPECT_TRUE(t.endsWith('/'));
    EXPECT_EQ(modeOf(t) & 0777, 0700u);
    EXPECT_TRUE(S_ISDIR(modeOf(t)));
    EXPECT_EQ(GetTempFolder(base.path()), t);  // the same folder on every start
}

TEST(TempFolder, AFolderThatOthersCouldReachIsNotTrusted) {
    // Whatever others could do to the usual folder (plant a file while it was open, point it
    // elsewhere, own it), closing it now would not undo: a fresh private folder is used instead,
    // and the suspect one is left as it is.
    enum Kind { OpenToAll, OpenToGroup, ReadableByOthers, Link, SomeoneElses };
    for (Kind kind : {OpenToAll, OpenToGroup, ReadableByOthers, Link, SomeoneElses}) {
        if (kind == SomeoneElses && geteuid() != 0) continue;  // only root can give a folder away
        QTemporaryDir base, elsewhere;
        const QString usual = QString("%1/velmora-%2").arg(base.path()).arg(geteuid());
        const QByteArray name = QFile::encodeName(usual);
        mode_t planted = 0700;
        if (kind == Link) {
            ASSERT_TRUE(QFile::link(elsewhere.path(), usual));
        } else {
            planted = kind == OpenToAll ? 0777 : kind == OpenToGroup ? 0770 : kind == ReadableByOthers ? 0705 : 0700;
            ASSERT_EQ(mkdir(name.constData(), 0700), 0);
            ASSERT_EQ(chmod(name.constData(), planted), 0);
            if (kind == SomeoneElses) ASSERT_EQ(chown(name.constData(), 65534, 65534), 0);
        }

        const QString t = GetTempFolder(base.path());
        ASSERT_FALSE(t.isEmpty()) << kind;
        EXPECT_NE(t, usual + "/") << kind;
        EXPECT_TRUE(t.startsWith(usual + "-")) << kind;
        EXPECT_FALSE(t.startsWith(elsewhere.path())) << kind;
        EXPECT_TRUE(S_ISDIR(modeOf(t))) << kind;
        EXPECT_EQ(modeOf(t) & 0777, 0700u) << kind;
        if (kind != Link) EXPECT_EQ(modeOf(usual) & 0777, planted) << kind;  // not "repaired" and used
        // Each start makes its own: an untrusted folder never becomes trusted by being reused.
        EXPECT_NE(GetTempFolder(base.path()), t) << kind;
    }
}

// Sets an environment variable for a scope.
struct Env {
    const char* name;
    QByteArray old;
    bool had;
    Env(const char* n, const QString& value) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
        qputenv(name, QFile::encodeName(value));
    }
    ~Env() {
        if (had) qputenv(name, old); else qunsetenv(name);
    }
};

TEST(SideFiles, StayBesideAWritableProgramAndGoToTheDataFolderOtherwise) {
    QTemporaryDir app, temp, data, home;
    Env homeFolder("HOME", home.path());
    {
        Env dataHome("XDG_DATA_HOME", data.path());
        InitFolders(app.path(), temp.path());
        EXPECT_EQ(SideFilePath("Contact.ini"), app.path() + "/Contact.ini");

        // An installed program's folder: read-only, for root too.
        ASSERT_EQ(chmod(QFile::encodeName(app.path()).constData(), 0555), 0);
        InitFolders(app.path(), temp.path());
        EXPECT_EQ(AppFolder(), app.path() + "/");
        EXPECT_EQ(SideFileFolder(), data.path() + "/Velmora/");
        EXPECT_EQ(SideFilePath("MailBody.dat"), data.path() + "/Velmora/MailBody.dat");
        EXPECT_TRUE(S_ISDIR(modeOf(SideFileFolder())));
        EXPECT_EQ(modeOf(SideFileFolder()) & 0777, 0700u);
    }
    {
        // A relative XDG_DATA_HOME is not a base folder; the default under the home folder is.
        Env dataHome("XDG_DATA_HOME", "relative/data");
        InitFolders(app.path(), temp.path());
        EXPECT_EQ(SideFileFolder(), home.path() + "/.local/share/Velmora/");
        EXPECT_TRUE(S_ISDIR(modeOf(SideFileFolder())));
    }
    chmod(QFile::encodeName(app.path()).constData(), 0700);
    InitFolders(app.path(), temp.path());
}

TEST(Folders, AppFolderEndsWithASeparator) {
    QTemporaryDir app, temp;
    InitFolders(app.path(), temp.path());
    EXPECT_EQ(AppFolder(), app.path() + "/");
    EXPECT_EQ(TempFolder(), temp.path() + "/");
}

TEST(RegisterComServer, MissingLibraryOrExportIsFalse) {
    EXPECT_FALSE(RegisterComServer(GetSystemFolder() + "/NCTAudioFile.dll", true));
    EXPECT_FALSE(RegisterComServer("/usr/lib/x86_64-linux-gnu/libz.so.1", true));  // no such export
}

}  // namespace
