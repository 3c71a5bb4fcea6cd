// The font dialog and its family list on the fonts installed here (DejaVu) plus a raster
// family of two strikes made for the test.

#include "greeting/ui/FontCtls.h"
#include "greeting/ui/formTextProperty.h"
#include "ModalChecks.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGroupBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>

using namespace velmora;

namespace {
const QString Pixel = QStringLiteral("Velmora Pixel");

QStringList sizesIn(const QComboBox* combo) {
    QStringList s;
    for (int i = 0; i < combo->count(); ++i) s << combo->itemText(i);
    return s;
}
}  // namespace

class FontDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        const QString data = qEnvironmentVariable("VELMORA_SOURCE_DIR") + QStringLiteral("/tests/greeting/data/");
        QVERIFY(QFontDatabase::addApplicationFont(data + "velmora-pixel-10.bdf") >= 0);
        QVERIFY(QFontDatabase::addApplicationFont(data + "velmora-pixel-16.bdf") >= 0);
    }

    void familiesCarryTheirKindsAndFiltersChooseThem() {
        TFontListBox list;
        const TFontStrList& fonts = list.Fonts();
        const int sans = fonts.IndexOf("DejaVu Sans");
        const int pixel = fonts.IndexOf(Pixel);
        QVERIFY(sans >= 0);
        QVERIFY(pixel >= 0);
        QCOMPARE(fonts.Object(sans).FontKind, int(TrueTypeFontKind));
        QCOMPARE(fonts.Object(pixel).FontKind, int(RasterFontKind));
        QCOMPARE(list.count(), fonts.Count());
        QCOMPARE(list.currentRow(), 0);
        // Sorted, letter case ignored, and no vertical variants.
        for (int i = 1; i < fonts.Count(); ++i) QVERIFY(QString::compare(fonts.Name(i - 1), fonts.Name(i), Qt::CaseInsensitive) < 0);
        for (int i = 0; i < fonts.Count(); ++i) QVERIFY(!fonts.Name(i).contains('@'));

        // Each filter keeps its own kind and the families of mixed or unknown kinds.
        const struct {
            TFilterOptions options;
            bool dejaVu, pixel;
        } filters[] = {{ShowRaster, false, true}, {ShowTrueType | ShowPostScript, true, false}, {ShowPostScript, false, false}};
        for (const auto& f : filters) {
            list.SetFilterOptions(f.options);
            QCOMPARE(list.Fonts().IndexOf("DejaVu Sans") >= 0, f.dejaVu);
            QCOMPARE(list.Fonts().IndexOf(Pixel) >= 0, f.pixel);
            for (int i = 0; i < list.Fonts().Count(); ++i) QVERIFY(PassesFilter(list.Fonts().Object(i).FontKind, f.options));
            QCOMPARE(list.count(), list.Fonts().Count());
        }
    }

    void kindsFollowTheTypeBits() {
        QCOMPARE(FontKindOfTypeBits(RasterFontType), int(RasterFontKind));
        QCOMPARE(FontKindOfTypeBits(DeviceFontType), int(DeviceFontKind));
        QCOMPARE(FontKindOfTypeBits(TrueTypeFontType), int(TrueTypeFontKind));
        QCOMPARE(FontKindOfTypeBits(TrueTypeFontType | RasterFontType), int(OtherFontKind));
        QCOMPARE(FontKindOfTypeBits(OtherFontType), int(OtherFontKind));
        QCOMPARE(FontTypeOfFormat("CFF"), unsigned(TrueTypeFontType));
        QCOMPARE(FontTypeOfFormat("PCF"), unsigned(RasterFontType));
        QCOMPARE(FontTypeOfFormat("Type 1"), unsigned(DeviceFontType));
        // Other kinds show whatever the filter says.
        QVERIFY(PassesFilter(OtherFontKind, 0));
        QVERIFY(!PassesFilter(DeviceFontKind, ShowTrueType | ShowRaster));
    }

    void validateFontHandlerLeavesFamiliesOut() {
        TFontListBox list;
        QList<TFontClass> seen;
        int rejected = 0;
        list.OnValidateFont = [&](QObject* sender, const TFontClass& font, bool& accept) {
            QCOMPARE(sender, &list);
            seen << font;
            if (font.FontName.startsWith("DejaVu Serif")) {
                accept = false;
                ++rejected;
            }
        };
        list.RefreshFonts();
        QVERIFY(list.Fonts().IndexOf("DejaVu Serif") < 0);
        QVERIFY(list.Fonts().IndexOf("DejaVu Sans") >= 0);
        QVERIFY(std::any_of(seen.begin(), seen.end(), [](const TFontClass& f) { return f.FontName == "DejaVu Serif"; }));
        // Every family is reported once.
        QStringList names;
        for (const TFontClass& f : seen) names << f.FontName;
        QCOMPARE(names.removeDuplicates(), 0);
        QCOMPARE(names.size(), list.Fonts().Count() + rejected);
    }

    void sizesAreFixedForTrueTypeAndTheStrikesForRaster() {
        TfrmTextProperty dlg;
        const QStringList fixed = {"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28", "36", "48", "72"};
        QCOMPARE(sizesIn(dlg.comboFontSize), fixed);  // before any choice: those of "Arial Black"

        dlg.FontList->setCurrentRow(dlg.FontList->Fonts().IndexOf(Pixel));
        QCOMPARE(dlg.ResultFont().name, Pixel);
        const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
        const QStringList strikes = {QString::number(qRound(10 * 72.0 / dpi)), QString::number(qRound(16 * 72.0 / dpi))};
        QCOMPARE(sizesIn(dlg.comboFontSize), strikes);

        dlg.FontList->setCurrentRow(dlg.FontList->Fonts().IndexOf("DejaVu Sans Mono"));
        QCOMPARE(sizesIn(dlg.comboFontSize), fixed);
        QCOMPARE(dlg.comboFontSize->currentText(), QString("9"));  // the sample size, offered
    }

    void okAtOnceGivesTheFontBack() {
        TfrmTextProperty dlg;
        const GreetingFont font{"DejaVu Sans", 9};
        dlg.SetDialogFont(font);
        QCOMPARE(dlg.FontList->currentItem()->text(), QString("DejaVu Sans"));
        QCOMPARE(dlg.comboFontSize->currentText(), QString("9"));
        QTimer::singleShot(0, dlg.btnOk, &QPushButton::click);
        QCOMPARE(dlg.exec(), int(QDialog::Accepted));
        QCOMPARE(dlg.ResultFont(), font);
    }

    void unknownFamilySelectsTheLastOne() {
        TfrmTextProperty dlg;
        dlg.SetDialogFont(GreetingFont{"No Such Family", 13, true});
        const QString last = dlg.FontList->item(dlg.FontList->count() - 1)->text();
        QCOMPARE(dlg.FontList->currentRow(), dlg.FontList->count() - 1);
        QCOMPARE(dlg.ResultFont().name, last);
        QCOMPARE(dlg.plSample->font().family(), last);
        QCOMPARE(dlg.comboFontSize->currentIndex(), -1);  // 13 is not offered
        QVERIFY(dlg.ResultFont().bold);
    }

    // Where a family is missing, the family fontconfig draws it with is chosen, and OK keeps that.
    void missingFamilyIsMatchedThroughFontconfig() {
        TfrmTextProperty dlg;
        const struct {
            QString asked, chosen;
        } cases[] = {
            {"Arial", "Liberation Sans"},            // not installed here; fontconfig offers its metric twin
            {"Times New Roman", "Liberation Serif"}, // the face a WordPad file names
            {"dejavu sans", "DejaVu Sans"},          // fontconfig ignores letter case and blanks
        };
        for (const auto& c : cases) {
            QVERIFY2(dlg.FontList->Fonts().IndexOf(c.asked) < 0, qPrintable(c.asked + " is installed; the case means nothing"));
            QVERIFY2(dlg.FontList->Fonts().IndexOf(c.chosen) >= 0, qPrintable(c.chosen + " is missing (deps/greeting.txt)"));
            dlg.SetDialogFont(GreetingFont{c.asked, 9});
            QCOMPARE(dlg.FontList->currentItem()->text(), c.chosen);
            QCOMPARE(dlg.ResultFont().name, c.chosen);
            QCOMPARE(dlg.comboFontSize->currentText(), QString("9"));
        }
    }

    void changesMakeTheResultAndCancelGivesBackTheFontPassedIn() {
        TfrmTextProperty dlg;
        const GreetingFont passed{"DejaVu Sans", 9};
        dlg.SetDialogFont(passed);
        WhileModal(&dlg, [&] {
            dlg.FontList->setCurrentRow(dlg.FontList->Fonts().IndexOf("DejaVu Serif"));
            dlg.cboxBold->setChecked(true);
            dlg.cboxItalic->setChecked(true);
            dlg.cboxUnderline->setChecked(true);
            dlg.cboxStrikeOut->setChecked(true);
            const int i = dlg.comboFontSize->findText("14");
            dlg.comboFontSize->setCurrentIndex(i);
            emit dlg.comboFontSize->activated(i);
            QTimer::singleShot(0, dlg.CD, [&] {
                dlg.CD->setCurrentColor(QColor(255, 0, 0));
                dlg.CD->accept();
            });
            dlg.plColorClick();
            QCOMPARE(dlg.ResultFont(), (GreetingFont{"DejaVu Serif", 14, true, true, true, true, 0x0000FFu}));
            QCOMPARE(dlg.plSample->font().family(), QString("DejaVu Serif"));
            QCOMPARE(dlg.plSample->font().pointSize(), 14);
            QCOMPARE(dlg.plColor->palette().color(QPalette::Window), QColor(255, 0, 0));
            dlg.btnCancel->click();
        });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        if (QTest::currentTestFailed()) return;
        QCOMPARE(dlg.ResultFont(), passed);
        QCOMPARE(dlg.SavedFont, passed);

        // The next use starts from the font it is given, family sizes kept from the last choice.
        const GreetingFont next{"DejaVu Sans Mono", 12, false, true, false, false, 0x00FF00u};
        dlg.SetDialogFont(next);
        QCOMPARE(dlg.ResultFont(), next);
        QVERIFY(dlg.cboxItalic->isChecked() && !dlg.cboxBold->isChecked());
        QCOMPARE(dlg.comboFontSize->currentText(), QString("12"));
        QCOMPARE(dlg.plColor->palette().color(QPalette::Window), QColor(0, 255, 0));
    }

    // "Size" stands level with the group titles beside it, the sizes with "Bold", "Color" with
    // "Italic" and its box with "Underline"; the right column keeps the dialog's margin.
    void theRightColumnLinesUpWithTheStyles() {
        TfrmTextProperty dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        auto centreY = [&](QWidget* w) { return w->mapTo(&dlg, w->rect().center()).y(); };
        QStyleOptionGroupBox title;
        title.initFrom(dlg.gboxStyles);
        title.text = dlg.gboxStyles->title();
        title.subControls = QStyle::SC_GroupBoxLabel;
        const QRect label = dlg.style()->subControlRect(QStyle::CC_GroupBox, &title, QStyle::SC_GroupBoxLabel, dlg.gboxStyles);
        QVERIFY(qAbs(dlg.lbSize->geometry().center().y() - (dlg.gboxStyles->y() + label.center().y())) <= 1);
        QVERIFY(qAbs(centreY(dlg.comboFontSize) - centreY(dlg.cboxBold)) <= 1);
        QVERIFY(qAbs(centreY(dlg.lbColor) - centreY(dlg.cboxItalic)) <= 1);
        QVERIFY(qAbs(centreY(dlg.plColor) - centreY(dlg.cboxUnderline)) <= 1);
        for (QWidget* w : {static_cast<QWidget*>(dlg.comboFontSize), static_cast<QWidget*>(dlg.plColor)})
            QCOMPARE(dlg.width() - 1 - w->geometry().right(), dlg.width() - 1 - dlg.plSample->geometry().right());
    }

    void glyphsTellTheKindsApart() {
        QList<QImage> glyphs;
        for (int kind = 0; kind < 4; ++kind) {
            const QImage g = TFontListBox::KindGlyph(kind);
            QCOMPARE(g.size(), QSize(16, 16));
            QCOMPARE(g.pixelColor(0, 0), QColor(Qt::white));  // white: the background shows through
            for (const QImage& other : glyphs) QVERIFY(g != other);
            glyphs << g;
        }
        TFontListBox list;
        QCOMPARE(list.ItemHeight(), QFontMetrics(list.font()).height());
    }
};

QTEST_MAIN(FontDialogTest)
#include "test_font_dialog.moc"
