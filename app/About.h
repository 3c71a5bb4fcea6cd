#pragma once
#include <QPixmap>
#include <QWidget>

namespace velmora {

// The splash shown while the main window and its lists are being created.
class TfrmAbout : public QWidget {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    // The picture was painted at least once.
    bool WasPainted() const { return painted_; }

signals:
    // The first paint is done: start-up may go on, the picture is on the screen.
    void Painted();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPixmap picture_;
    bool painted_ = false;
};

}  // namespace velmora
