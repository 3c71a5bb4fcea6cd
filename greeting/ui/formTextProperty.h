#pragma once
// TfrmTextProperty: the font dialog of the literal greeting. It lives for the whole run and
// keeps its last sample between uses.

#include "FontCtls.h"
#include "greeting/GreetingDocument.h"

#include <QDialog>

class QCheckBox;
class QColorDialog;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;

namespace velmora {

class TfrmTextProperty : public QDialog {
    Q_OBJECT
public:
    explicit TfrmTextProperty(QWidget* parent = nullptr);

    // Sets every attribute of the sample before a use and remembers the font for Cancel.
    void SetDialogFont(const GreetingFont& font);
    // The sample font: what OK hands back.
    GreetingFont ResultFont() const { return sample_; }
    GreetingFont SavedFont;

    QLabel* plSample = nullptr;
    QGroupBox* gboxFonts = nullptr;
    TFontListBox* FontList = nullptr;
    QGroupBox* gboxStyles = nullptr;
    QCheckBox* cboxBold = nullptr;
    QCheckBox* cboxItalic = nullptr;
    QCheckBox* cboxUnderline = nullptr;
    QCheckBox* cboxStrikeOut = nullptr;
    QLabel* lbColor = nullptr;
    QFrame* plColor = nullptr;
    QLabel* lbSize = nullptr;
    QComboBox* comboFontSize = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QColorDialog* CD = nullptr;

public slots:
    void FontListClick();
    void plColorClick();
    void btnCancelClick();
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fillSizes(const TFontClass* font);
    void selectSize(int size);
    void showSample();
    void showColor();

    GreetingFont sample_;
    bool settingUp_ = false;
};

}  // namespace velmora
