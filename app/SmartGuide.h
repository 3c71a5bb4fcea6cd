#pragma once
// The smart guide: two lines of help per step made of plain words and link labels. Resting the
// mouse on a link label lays a bluish, edge-faded snapshot over the control its words name.

#include <QLabel>
#include <QObject>
#include <QStringList>

class QFrame;

namespace velmora {

class TfrmMain;
struct PictureBitmap;

// A link label of the guide: bold, underlined, blue; maroon while the mouse rests on it.
class TGuideLink : public QLabel {
    Q_OBJECT
public:
    TGuideLink(const QString& text, QWidget* parent);

signals:
    void entered();
    void left();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

class TSmartGuide : public QObject {
    Q_OBJECT
public:
    // Fills the seven guide panels plHelpStep1 to plHelpStep7 of the window.
    explicit TSmartGuide(TfrmMain* main);

    QFrame* plHelpCover = nullptr;
    QLabel* imgHelpCover = nullptr;

    // The object names of the controls a link label points at, first found wins; empty when
    // the label is not in the table. "lbTitleBar" points at the contact list's column header.
    static QStringList TargetsOf(const QString& linkName);

    void HighlightControl(QWidget* target);
    void HighlightTitleBar();
    void LinkEntered(TGuideLink* link);
    void LinkLeft(TGuideLink* link);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void highlightRect(const QRect& rect);
    QWidget* findTarget(const QString& linkName) const;

    TfrmMain* main_;
};

// The highlight's tint on a snapshot: a mask of (red 175, green 175, blue 222) faded towards
// white over 6 pixels, blended with black at level 40; a control under 30 pixels on a side gets
// no fade and level 6.
void TintHighlight(PictureBitmap& snapshot);

}  // namespace velmora
