#pragma once
#include <QWidget>

namespace velmora {

// The splash shown while the main window and its lists are being created.
class TfrmAbout : public QWidget {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);
protected:
    void paintEvent(QPaintEvent*) override;
private:
    QPixmap picture_;
};

}  // namespace velmora
