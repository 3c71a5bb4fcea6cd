#include "Definition.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {
QString g_appFolder;
QString g_tempFolder;
QString g_sideFileFolder;

QString withSlash(QString p) {
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}

// True when path is a real folder (not a link) owned by us and closed to everyone else. A
// folder that is, or ever was, open to others may already hold files someone else planted, and
// closing it now would not take them out: it is not trusted at all.
bool isPrivateFolder(const QByteArray& path) {
    struct stat st {};
    if (lstat(path.constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Whether we may write into a folder. Its mode is honoured even where the system would let us
// write anyway (running as root), so that a folder made read-only, such as an installed
// program's folder, keeps no side files.
bool isWritableFolder(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    struct stat st {};
    if (stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (access(name.constData(), W_OK | X_OK) != 0) return false;
    if (st.st_uid == geteuid()) return (st.st_mode & S_IWUSR) != 0;
    if (st.st_gid == getegid()) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// $XDG_DATA_HOME/Velmora/, or ~/.local/share/Velmora/; a relative XDG_DATA_HOME is ignored, as
// the base directory rules ask.
QString userDataFolder() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.local/share");
    return withSlash(QDir::cleanPath(base + QStringLiteral("/Velmora")));
}

// https://velmora.example.org/
constexpr uint8_t ScrambledHomePage[] = {0x97, 0x8B, 0x8B, 0x8F, 0x8C, 0xC5, 0xD0, 0xD0, 0x89, 0x9A,
                                         0x93, 0x92, 0x90, 0x8D, 0x9E, 0xD1, 0x9A, 0x87, 0x9E, 0x92,
                                         0x8F, 0x93, 0x9A, 0xD1, 0x90, 0x8D, 0x98, 0xD0};
}  // namespace

QString UnscrambleText(const uint8_t* stored, int length) {
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) text.append(QChar(char16_t(255 - stored[i])));
    return text;
}

QString HomePageAddress() { return UnscrambleText(ScrambledHomePage, int(sizeof ScrambledHomePage)); }

QString AppFolder() { return g_appFolder; }
QString TempFolder() { return g_tempFolder; }

void InitFolders(const QString& appFolder, const QString& tempFolder) {
    g_tempFolder = tempFolder.isEmpty() ? GetTempFolder() : withSlash(tempFolder);
    g_appFolder = withSlash(appFolder.isEmpty() ? QCoreApplication::applicationDirPath() : appFolder);
    if (isWritableFolder(g_appFolder)) {
        g_sideFileFolder = g_appFolder;
    } else {
        g_sideFileFolder = userDataFolder();
        // Private like the rest of the user's data: contacts and mail texts are personal.
        QDir().mkpath(QFileInfo(g_sideFileFolder.chopped(1)).path());
        mkdir(QFile::encodeName(g_sideFileFolder).constData(), 0700);
    }
}

QString SideFileFolder() { return g_sideFileFolder; }

QString SideFilePath(const QString& name) { return g_sideFileFolder + name; }

QString GetSystemFolder() { return QStringLiteral("/usr/lib"); }

QString GetTempFolder(const QString& base) {
    const QString root = base.isEmpty() ? QDir::tempPath() : base;
    const QByteArray wanted = QFile::encodeName(QStringLiteral("%1/velmora-%2").arg(root).arg(geteuid()));
    if (mkdir(wanted.constData(), 0700) == 0 || errno == EEXIST) {
        if (isPrivateFolder(wanted)) return withSlash(QFile::decodeName(wanted));
    }
    // The usual name is taken by something we cannot trust: make a fresh, unguessable one.
    QByteArray pattern = wanted + "-XXXXXX";
    if (char* made = mkdtemp(pattern.data())) return withSlash(QFile::decodeName(made));
    return {};
}

bool RegisterComServer(const QString& libraryPath, bool doRegister) {
    QLibrary lib(libraryPath);
    if (!lib.load()) return false;
    using Entry = long (*)();
    auto fn = reinterpret_cast<Entry>(lib.resolve(doRegister ? "DllRegisterServer" : "DllUnregisterServer"));
    const bool ok = fn && fn() >= 0;
    lib.unload();
    return ok;
}

}  // namespace velmora
