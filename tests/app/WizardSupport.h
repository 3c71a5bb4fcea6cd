#pragma once
// Shared by the wizard and build-step tests: fresh program folders per test and a catcher that
// answers every modal message box, keeping its text, so that no test waits on one.

#include "core/Definition.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

namespace velmora::test {

class MessageCatcher : public QObject {
public:
    QStringList texts;
    MessageCatcher() {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

// A program folder holding a stand-in player and module, and a private temporary folder.
struct ProgramFolders {
    QTemporaryDir app;
    QTemporaryDir temp;
    ProgramFolders() {
        InitFolders(app.path(), temp.path());
        put(AppFolder() + CardStubFileName, "STUB");
        put(AppFolder() + VoiceModuleFileName, "MODULE");
        put(AppFolder() + WindowsCardStubFileName, "MZ!!");
    }
    static void put(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    }
};

inline QString PictureData(const char* name) {
    return qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/tests/pictures/data/") + QLatin1String(name);
}

}  // namespace velmora::test
