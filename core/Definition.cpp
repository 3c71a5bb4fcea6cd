#include "Definition.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {
QString g_appFolder;
QString g_tempFolder;

QString withSlash(QString p) {
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}

// True when path is a real folder (not a link) owned by us and closed to everyone else.
bool isPrivateFolder(const QByteArray& path) {
    struct stat st {};
    if (lstat(path.constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0) return false;
    return true;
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
}

QString SideFilePath(const QString& name) { return g_appFolder + name; }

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
