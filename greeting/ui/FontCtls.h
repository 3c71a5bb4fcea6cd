#pragma once
// TFontListBox: the sorted list of font families, each drawn with a small glyph of its kind.

#include "greeting/FontKinds.h"

#include <QImage>
#include <QListWidget>
#include <array>
#include <functional>

namespace velmora {

class TFontListBox : public QListWidget {
    Q_OBJECT
public:
    // Sender, font, accept: the handler may set accept to false to leave the family out.
    using EValidateFont = std::function<void(QObject* sender, const TFontClass& font, bool& accept)>;

    explicit TFontListBox(QWidget* parent = nullptr);
    ~TFontListBox() override;

    TFilterOptions FilterOptions() const { return filter_; }
    // A different value enumerates the families again.
    void SetFilterOptions(TFilterOptions options);
    EValidateFont OnValidateFont;

    // Clears the family list, enumerates again, refills the items and selects the first.
    void RefreshFonts();
    const TFontStrList& Fonts() const { return fonts_; }
    // The class of the family shown in a row.
    const TFontClass* FontOfRow(int row) const;

    int ItemHeight() const { return itemHeight_; }
    // The 16 by 16 glyph of a kind, white standing for the background.
    static QImage KindGlyph(int kind);

protected:
    void changeEvent(QEvent* event) override;

private:
    class Delegate;
    void fillItems();

    TFilterOptions filter_ = AllFilterOptions;
    TFontStrList fonts_;
    int itemHeight_ = 16;
};

}  // namespace velmora
