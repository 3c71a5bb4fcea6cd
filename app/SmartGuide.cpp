#include "SmartGuide.h"

#include "Main.h"
#include "pictures/BitmapEffects.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QVBoxLayout>
#include <cstring>

namespace velmora {

namespace {

// Guide texts as fragments in reading order; a fragment with a link name is a link label.
struct Fragment {
    const char* text;
    const char* link = nullptr;
};
using Line = std::vector<Fragment>;

const std::vector<std::array<Line, 2>>& guideTexts() {
    static const std::vector<std::array<Line, 2>> texts = {
        {{{{"Open a "},
           {"directory ", "lbDirectoryCover"},
           {" of pictures. You will see thumbnails in the"},
           {"browser.", "lbThumbCover"},
           {"Click a file to set it as cover and preview it in the "},
           {"viewer.", "lbViewerCover"},
           {"You can click the "},
           {"viewer", "lbViewerCover1"}},
          {{"to see actual size of the cover picture in a new window."}}}},
        {{{{"Select a"},
           {"directory", "lbDirectoryMusic"},
           {"of midi files. Details of midi files will be listed for your reference. If you want to try, click its"},
           {"filename", "lbFilelistMusic"},
           {"for auto play. You can also click in the"}},
          {{"progress bar", "lbProgressbarMusic"}, {" to reach a suitable progress of the midi."}}}},
        {{{{"Select a picture as background with direction in Step 1."},
           {"Background picture", "lbThumbBackground"},
           {"can be displayed with literal or audio greetings."},
           {"You can click the"},
           {"viewer", "lbViewerBackground1"}},
          {{"to see the actual size of greeting background in a new window."}}}},
        {{{{"You can record your voice to be audio greeting or "},
           {"type your words or import the save literals", "lbEditingArea"},
           {"to display on the card. Recording can be improved by "}},
          {{"checking "},
           {"Reduce Noise", "lbReduceNoise"},
           {"and "},
           {"Quality Recording", "lbQualityRecording"},
           {"options."}}}},
        {{{{"You can add %Name%,%Nick name%,%Email% in"},
           {"subject,", "lbSubject"},
           {"literal ", "lbLiteral1"},
           {"or"},
           {"content", "lbContents"},
           {"for different receivers. Each will be replaced by corresponding information"}},
          {{"selected from the "},
           {"contact list.", "lbContactInfo"},
           {"You can sort the"},
           {"contact list", "lbContactInfo1"},
           {"by clicking"},
           {"title bar.", "lbTitleBar"},
           {"Attached files", "lbAttachment"},
           {"are to be shared by all receivers."}}}},
        {{{{"Literal greetings can be set to display by "},
           {"manual clicking", "lbManualShow"},
           {"or"},
           {"time setting.", "lbAutoShow"},
           {"While"},
           {"transparent effect (alpha blend) ", "lbTransparent"},
           {"works only on a compositing desktop."}},
          {{"Check to include "},
           {"music", "lbIncludeMusic"},
           {" or "},
           {"recording", "lbIncludeAudio"},
           {"in your card or exclude you will get smaller card size. You can easily "},
           {"build a card each time", "lbSingleBuild"},
           {" or "},
           {"make batch building.", "lbBatchBuild"}}}},
        {{{{"Complete"},
           {"email settings", "lbEmailSetting"},
           {"before sending. You can "},
           {"send a card at a time", "lbSingleSend"},
           {"or have"},
           {"batch sending", "lbBatchSend"},
           {"to selected receivers to save your efforts. If you check"}},
          {{"Send via mail client, ", "lbOE"}, {"batch sending", "lbBatchSend1"}, {"will be disabled by default."}}}},
    };
    return texts;
}

const QHash<QString, QStringList>& linkTargets() {
    // Where a control has not been given its panel's name yet, the next name stands in for it.
    static const QHash<QString, QStringList> table = {
        {"lbDirectoryCover", {"plThumbFilelist1"}},
        {"lbThumbCover", {"plThumb1"}},
        {"lbViewerCover", {"plPreviewLeft"}},
        {"lbViewerCover1", {"plPreviewLeft"}},
        {"lbDirectoryMusic", {"plMusicFilelist"}},
        {"lbFilelistMusic", {"plPlay"}},
        {"lbProgressbarMusic", {"pbMusicProgress"}},
        {"lbThumbBackground", {"plThumb2"}},
        {"lbViewerBackground1", {"plPreviewRight"}},
        {"lbEditingArea", {"plLiteral"}},
        {"lbReduceNoise", {"cboxReduceNoise"}},
        {"lbQualityRecording", {"cboxQualityRecording"}},
        {"lbSubject", {"plMailSubjectBack"}},
        {"lbLiteral1", {"plLiteral1"}},
        {"lbContents", {"plMailBody"}},
        {"lbContactInfo", {"plContactlistBackground", "listviewContactList"}},
        {"lbContactInfo1", {"plContactlistBackground", "listviewContactList"}},
        {"lbTitleBar", {"listviewContactList"}},
        {"lbAttachment", {"plMailAttachment"}},
        {"lbManualShow", {"rbManualShow"}},
        {"lbAutoShow", {"rbAutoShow"}},
        {"lbTransparent", {"cboxAlphaBlend"}},
        {"lbIncludeMusic", {"cboxIncludeMusic"}},
        {"lbIncludeAudio", {"cboxIncludeAudio"}},
        {"lbSingleBuild", {"plBuildCardBack"}},
        {"lbBatchBuild", {"plBuildCardBatchBack"}},
        {"lbEmailSetting", {"plSettingBackground"}},
        {"lbSingleSend", {"plSendMailBack"}},
        {"lbBatchSend", {"plSendMailBatchBack"}},
        {"lbBatchSend1", {"plSendMailBatchBack"}},
        {"lbOE", {"cboxUseOutlookExpress"}},
    };
    return table;
}

const QColor LinkBlue(0, 0, 255);
const QColor LinkMaroon(128, 0, 0);

void setTextColour(QLabel* label, const QColor& colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

PictureBitmap bitmapOf(const QImage& image) {
    const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
    PictureBitmap b;
    if (!b.reset(bgr.width(), bgr.height())) return b;
    for (int y = 0; y < bgr.height(); ++y) std::memcpy(b.row(y), bgr.constScanLine(y), b.stride());
    return b;
}

QImage imageOf(const PictureBitmap& b) {
    QImage image(b.width, b.height, QImage::Format_BGR888);
    for (int y = 0; y < b.height; ++y) std::memcpy(image.scanLine(y), b.row(y), b.stride());
    return image;
}

}  // namespace

TGuideLink::TGuideLink(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QFont f = font();
    f.setBold(true);
    f.setUnderline(true);
    setFont(f);
    setTextColour(this, LinkBlue);
    setCursor(Qt::PointingHandCursor);
}

void TGuideLink::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    emit entered();
}

void TGuideLink::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    emit left();
}

void TintHighlight(PictureBitmap& snapshot) {
    if (snapshot.empty()) return;
    const bool small = snapshot.height < 30 || snapshot.width < 30;
    PictureBitmap mask;
    PictureBitmap source;
    // 0x00BBGGRR: red 175, green 175, blue 222.
    if (!mask.reset(snapshot.width, snapshot.height, 0x00DEAFAFu) || !source.reset(snapshot.width, snapshot.height, 0))
        return;
    FadeEdges(mask, small ? 0 : 6);
    BlendBitmaps(snapshot, source, &mask, 0, 0, small ? 6 : 40, true);
}

TSmartGuide::TSmartGuide(TfrmMain* main) : QObject(main), main_(main) {
    const auto& texts = guideTexts();
    for (int step = 0; step < 7; ++step) {
        auto* panel = main->plHelp->findChild<QFrame*>(QStringLiteral("plHelpStep%1").arg(step + 1));
        if (!panel) continue;
        auto* lines = new QVBoxLayout(panel);
        lines->setContentsMargins(4, 1, 4, 1);
        lines->setSpacing(0);
        QFont small = panel->font();
        small.setPointSizeF(small.pointSizeF() * 0.76);
        const int gap = QFontMetrics(small).horizontalAdvance(QLatin1Char(' '));
        for (const Line& line : texts[size_t(step)]) {
            auto* row = new QHBoxLayout;
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(gap);
            for (const Fragment& f : line) {
                const QString text = QString::fromUtf8(f.text).trimmed();
                QLabel* l;
                if (f.link) {
                    auto* link = new TGuideLink(text, panel);
                    link->setObjectName(QLatin1String(f.link));
                    connect(link, &TGuideLink::entered, this, [this, link] { LinkEntered(link); });
                    connect(link, &TGuideLink::left, this, [this, link] { LinkLeft(link); });
                    l = link;
                } else {
                    l = new QLabel(text, panel);
                    setTextColour(l, Qt::black);
                }
                l->setTextFormat(Qt::PlainText);
                QFont lf = l->font();
                lf.setPointSizeF(small.pointSizeF());
                l->setFont(lf);
                row->addWidget(l);
            }
            row->addStretch(1);
            lines->addLayout(row);
        }
    }

    plHelpCover = new QFrame(main);
    plHelpCover->setObjectName(QStringLiteral("plHelpCover"));
    plHelpCover->hide();
    imgHelpCover = new QLabel(plHelpCover);
    imgHelpCover->setObjectName(QStringLiteral("imgHelpCover"));
    imgHelpCover->installEventFilter(this);
}

QStringList TSmartGuide::TargetsOf(const QString& linkName) { return linkTargets().value(linkName); }

QWidget* TSmartGuide::findTarget(const QString& linkName) const {
    for (const QString& name : TargetsOf(linkName)) {
        if (auto* w = main_->findChild<QWidget*>(name); w && w != main_) return w;
    }
    return nullptr;
}

void TSmartGuide::LinkEntered(TGuideLink* link) {
    const QString name = link->objectName();
    if (name == QLatin1String("lbTitleBar")) {
        HighlightTitleBar();
    } else if (QWidget* target = findTarget(name)) {
        HighlightControl(target);
    }
    setTextColour(link, LinkMaroon);
}

void TSmartGuide::LinkLeft(TGuideLink* link) {
    plHelpCover->hide();
    setTextColour(link, LinkBlue);
}

void TSmartGuide::HighlightControl(QWidget* target) {
    if (!target || !target->isVisibleTo(main_)) return;
    highlightRect(QRect(target->mapTo(main_, QPoint(0, 0)), target->size()));
}

void TSmartGuide::HighlightTitleBar() {
    QWidget* list = findTarget(QStringLiteral("lbTitleBar"));
    if (!list || !list->isVisibleTo(main_)) return;
    const QPoint at = list->mapTo(main_, QPoint(0, 0)) - QPoint(6, 6);
    highlightRect(QRect(at, QSize(list->width() + 6, 30)));
}

void TSmartGuide::highlightRect(const QRect& wanted) {
    // The snapshot is of the window as it is, without an earlier highlight on it.
    plHelpCover->hide();
    const QRect r = wanted.intersected(main_->rect());
    if (r.isEmpty()) return;
    const QPixmap grabbed = main_->grab(r);
    PictureBitmap snapshot = bitmapOf(grabbed.toImage());
    if (snapshot.empty()) return;
    TintHighlight(snapshot);
    QPixmap tinted = QPixmap::fromImage(imageOf(snapshot));
    tinted.setDevicePixelRatio(grabbed.devicePixelRatio());
    plHelpCover->setGeometry(r);
    imgHelpCover->setGeometry(0, 0, r.width(), r.height());
    imgHelpCover->setPixmap(tinted);
    plHelpCover->raise();
    plHelpCover->show();
}

bool TSmartGuide::eventFilter(QObject* watched, QEvent* event) {
    if (watched == imgHelpCover && event->type() == QEvent::MouseButtonPress) plHelpCover->hide();
    return QObject::eventFilter(watched, event);
}

}  // namespace velmora
