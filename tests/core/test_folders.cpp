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

TEST(TempFolder, AnOpenFolderIsClosedAndALinkIsNotFollowed) {
    QTemporaryDir base;
    const QString usual = QString("%1/velmora-%2").arg(base.path()).arg(geteuid());
    ASSERT_EQ(mkdir(QFile::encodeName(usual).constData(), 0777), 0);
    chmod(QFile::encodeName(usual).constData(), 0777);
    EXPECT_EQ(GetTempFolder(base.path()), usual + "/");
    EXPECT_EQ(modeOf(usual) & 0777, 0700u);

    // Someone planted a link where our folder goes: we must not write through it.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir(usual).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere.path(), usual));
    const QString t = GetTempFolder(base.path());
    ASSERT_FALSE(t.isEmpty());
    EXPECT_NE(t, usual + "/");
    EXPECT_FALSE(t.startsWith(elsewhere.path()));
    EXPECT_EQ(modeOf(t) & 0777, 0700u);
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
