/*
 * Builds a fixed-size modal dialog that edits a GreetingFont held in sample_ and redraws the
 * sample label after every change. The style checkboxes, the size combo, the family list and the
 * colour frame (clicked through an event filter) each write one field of sample_. SetDialogFont
 * must be called before each use: it stores SavedFont and loads the controls while settingUp_
 * suppresses the change handlers. OK keeps sample_ for ResultFont, and reject puts SavedFont back
 * into sample_.
 */
#include "formTextProperty.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>

namespace velmora {

TfrmTextProperty::TfrmTextProperty(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmTextProperty"));
    setWindowTitle(QStringLiteral(" Font"));
    setFixedSize(372, 236);
    setModal(true);

    plSample = new QLabel(QStringLiteral("AaBbCcDd"), this);
    plSample->setObjectName(QStringLiteral("plSample"));
    plSample->setGeometry(8, 8, 356, 56);
    plSample->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    plSample->setAlignment(Qt::AlignCenter);
    plSample->setAutoFillBackground(true);

    gboxFonts = new QGroupBox(QStringLiteral(" Fonts "), this);
    gboxFonts->setObjectName(QStringLiteral("gboxFonts"));
    gboxFonts->setGeometry(8, 70, 178, 124);
    FontList = new TFontListBox(gboxFonts);
    FontList->setObjectName(QStringLiteral("FontList"));
    FontList->setGeometry(1, 16, 174, 105);
    FontList->setFrameShape(QFrame::NoFrame);
    QPalette listPal = FontList->palette();
    // Light grey base behind the family list.
    listPal.setColor(QPalette::Base, QColor(231, 231, 231));  // colour value 15198183
    FontList->setPalette(listPal);

    gboxStyles = new QGroupBox(QStringLiteral(" Styles "), this);
    gboxStyles->setObjectName(QStringLiteral("gboxStyles"));
    gboxStyles->setGeometry(192, 70, 92, 124);
    // A pointer to the GreetingFont member lets one handler serve all four boxes. The rows sit 25
    // px apart from y 20: Bold 20, Italic 45, Underline 70, StrikeOut 95.
    auto style = [this](const char* name, const char* caption, int row, bool GreetingFont::*flag) {
        auto* box = new QCheckBox(QLatin1String(caption), gboxStyles);
        box->setObjectName(QLatin1String(name));
        box->setGeometry(10, 20 + row * 25, 78, 22);
        connect(box, &QCheckBox::toggled, this, [this, flag](bool on) {
            // Programmatic setChecked calls made by SetDialogFont do not reach sample_ because of
            // this check.
            if (settingUp_) return;
            sample_.*flag = on;
            showSample();
        });
        return box;
    };
    cboxBold = style("cboxBold", "Bold", 0, &GreetingFont::bold);
    cboxItalic = style("cboxItalic", "Italic", 1, &GreetingFont::italic);
    cboxUnderline = style("cboxUnderline", "Underline", 2, &GreetingFont::underline);
    cboxStrikeOut = style("cboxStrikeOut", "StrikeOut", 3, &GreetingFont::strikeOut);

    // The right column lines up with the group boxes beside it: "Size" with their titles, the
    // sizes with "Bold", "Color" with "Italic" and its box with "Underline"; it keeps the
    // dialog's margin on the right, as the sample and the buttons do.
    QStyleOptionGroupBox title;
    title.initFrom(gboxStyles);
    title.text = gboxStyles->title();
    title.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    title.textAlignment = gboxStyles->alignment();
    // The label's rectangle comes from the current style, so "Size" sits level with the group box
    // titles whatever style draws them.
    const QRect titleRect = QWidget::style()->subControlRect(QStyle::CC_GroupBox, &title, QStyle::SC_GroupBoxLabel, gboxStyles);
    // right is 8 + 356 = 364, the sample's right edge, so the column spans 292 to 364 and is 72 px
    // wide.
    const int right = plSample->geometry().right() + 1;
    const int column = 292, columnWidth = right - column;
    // The checkbox geometry is relative to gboxStyles; shifting it by the group's position gives
    // dialog coordinates.
    auto rowOf = [this](QWidget* box) { return box->geometry().translated(gboxStyles->pos()); };
    lbSize = new QLabel(QStringLiteral("Size"), this);
    lbSize->setObjectName(QStringLiteral("lbSize"));
    lbSize->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbSize->setGeometry(column, gboxStyles->y() + titleRect.top(), columnWidth, titleRect.height());
    comboFontSize = new QComboBox(this);
    comboFontSize->setObjectName(QStringLiteral("comboFontSize"));
    const QRect bold = rowOf(cboxBold);
    // Centres the 24 px combo on the Bold row. With the row at y 90 to 111, center().y() is 100,
    // so the top is 100 - 12 + 1 = 89.
    comboFontSize->setGeometry(column, bold.center().y() - 12 + 1, columnWidth, 24);
    lbColor = new QLabel(QStringLiteral("Color"), this);
    lbColor->setObjectName(QStringLiteral("lbColor"));
    lbColor->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbColor->setGeometry(column, rowOf(cboxItalic).y(), columnWidth, rowOf(cboxItalic).height());
    plColor = new QFrame(this);
    plColor->setObjectName(QStringLiteral("plColor"));
    plColor->setGeometry(column, rowOf(cboxUnderline).y(), columnWidth, rowOf(cboxUnderline).height());
    plColor->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    plColor->setAutoFillBackground(true);
    plColor->setCursor(Qt::PointingHandCursor);
    plColor->setToolTip(QStringLiteral("Color"));
    plColor->installEventFilter(this);

    btnOk = new QPushButton(QStringLiteral("&OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(206, 204, 76, 26);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(288, 204, 76, 26);

    CD = new QColorDialog(this);
    CD->setObjectName(QStringLiteral("CD"));

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmTextProperty::btnCancelClick);
    // Rows set while settingUp_ is true are ignored, because SetDialogFont sets the name itself.
    connect(FontList, &QListWidget::currentRowChanged, this, [this] {
        if (!settingUp_) FontListClick();
    });
    // activated fires only on a user choice, so selectSize changing the index does not alter
    // sample_.size.
    connect(comboFontSize, &QComboBox::activated, this, [this](int index) {
        sample_.size = comboFontSize->itemText(index).toInt();
        showSample();
    });

    // Before any family is chosen the sizes are those of "Arial Black".
    const int arialBlack = FontList->Fonts().IndexOf(QStringLiteral("Arial Black"));
    // If that family is missing, fillSizes falls back to its own TrueType "Arial Black" entry.
    fillSizes(arialBlack >= 0 ? &FontList->Fonts().Object(arialBlack) : nullptr);
    // Starts with the stock font, so the controls and sample are valid even before the first
    // SetDialogFont from outside.
    SetDialogFont(GreetingFont{});
}

void TfrmTextProperty::SetDialogFont(const GreetingFont& font) {
    SavedFont = font;
    settingUp_ = true;
    cboxBold->setChecked(font.bold);
    cboxItalic->setChecked(font.italic);
    cboxUnderline->setChecked(font.underline);
    cboxStrikeOut->setChecked(font.strikeOut);
    int row = FontList->Fonts().IndexOf(font.name);
    // A family this system lacks (Arial on most Linux desktops) is shown as the family
    // fontconfig draws it with, not as whatever happens to sort last.
    for (const QString& family : row < 0 ? MatchedFontFamilies(font.name) : QStringList()) {
        row = FontList->Fonts().IndexOf(family);
        if (row >= 0) break;
    }
    // A name matching no listed family, and no matched family either, selects the last row; on an
    // empty list that is -1, which leaves no current item.
    if (row < 0) row = FontList->count() - 1;
    FontList->setCurrentRow(row);
    selectSize(font.size);
    settingUp_ = false;

    sample_ = font;
    // The name becomes the family actually listed, which may differ from font.name; SavedFont
    // keeps the name as given, so Cancel returns that name.
    sample_.name = FontList->currentItem() ? FontList->currentItem()->text() : QString();
    showColor();
    showSample();
}

void TfrmTextProperty::FontListClick() {
    QListWidgetItem* item = FontList->currentItem();
    sample_.name = item ? item->text() : QString();
    // The sizes are refilled for the new family and the previous size is reselected. A size the
    // family does not offer leaves the combo with no current item, while sample_.size keeps its
    // value.
    fillSizes(FontList->FontOfRow(FontList->currentRow()));
    selectSize(sample_.size);
    showSample();
}

void TfrmTextProperty::fillSizes(const TFontClass* font) {
    const TFontClass fallback{QStringLiteral("Arial Black"), TrueTypeFontKind};
    comboFontSize->clear();
    for (int size : FontSizesOffered(font ? *font : fallback)) comboFontSize->addItem(QString::number(size));
}

// findText returns -1 for a missing size, and index -1 clears the combo's selection.
void TfrmTextProperty::selectSize(int size) { comboFontSize->setCurrentIndex(comboFontSize->findText(QString::number(size))); }

void TfrmTextProperty::plColorClick() {
    CD->setCurrentColor(ColorOfValue(sample_.color));
    // Cancelling the colour dialog leaves the colour as it was.
    if (CD->exec() != QDialog::Accepted) return;
    sample_.color = ValueOfColor(CD->currentColor());
    showColor();
    showSample();
}

void TfrmTextProperty::btnCancelClick() { reject(); }

void TfrmTextProperty::reject() {
    // Escape and the window's close box end the dialog the way Cancel does.
    sample_ = SavedFont;
    showSample();
    QDialog::reject();
}

void TfrmTextProperty::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The dialog is re-centred on the primary screen's available area each time it is shown.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool TfrmTextProperty::eventFilter(QObject* watched, QEvent* event) {
    // Only a left-button release on the colour frame opens the colour dialog; returning true stops
    // that event there.
    if (watched == plColor && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        plColorClick();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmTextProperty::showSample() {
    // The sample shows both the font and its colour, through the label's WindowText role.
    plSample->setFont(QFontOf(sample_));
    QPalette pal = plSample->palette();
    pal.setColor(QPalette::WindowText, ColorOfValue(sample_.color));
    plSample->setPalette(pal);
}

void TfrmTextProperty::showColor() {
    QPalette pal = plColor->palette();
    pal.setColor(QPalette::Window, ColorOfValue(sample_.color));
    plColor->setPalette(pal);
}

}  // namespace velmora
