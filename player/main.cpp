// The card player: a card is this program with the card's content appended. It finds its own
// content through the trailer at the end of its file and shows the card.

#include "card/CardFile.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString self = QStringLiteral("/proc/self/exe");
    QString error;
    const auto card = velmora::ReadCardFile(self, &error);
    if (!card) {
        std::fprintf(stderr, "This card cannot be shown: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    QFile file(self);
    if (!file.open(QIODevice::ReadOnly)) return 1;
    file.seek(card->cover.offset);
    const QImage cover = QImage::fromData(file.read(card->cover.size));

    QWidget window;
    window.setWindowTitle(QStringLiteral("CardPreview"));
    auto* layout = new QVBoxLayout(&window);
    auto* picture = new QLabel;
    if (!cover.isNull()) picture->setPixmap(QPixmap::fromImage(cover).scaled(640, 480, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(picture);
    auto* text = new QLabel(card->greetingLines.join(QLatin1Char('\n')));
    text->setFont(QFont(card->faceName, card->font.size));
    layout->addWidget(text);
    window.show();
    return QApplication::exec();
}
