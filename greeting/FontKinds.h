#pragma once
// Font families with their kinds and the sizes offered for each, as the font dialog lists them.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// Kinds of a family, from the type bits of its fonts.
enum : int { DeviceFontKind = 0, TrueTypeFontKind = 1, RasterFontKind = 2, OtherFontKind = 3 };
// Type bits: what the files of a family are made of.
enum : unsigned { RasterFontType = 1, DeviceFontType = 2, TrueTypeFontType = 4, OtherFontType = 8 };

struct TFontClass {
    QString FontName;
    int FontKind = OtherFontKind;
};

// Raster alone 2, device (PostScript) alone 0, TrueType alone 1, any other combination 3.
int FontKindOfTypeBits(unsigned bits);
// The type bit of a fontconfig font format: TrueType and CFF are TrueType, PCF, BDF and Windows
// FNT are raster, Type 1 is PostScript.
unsigned FontTypeOfFormat(const QByteArray& format);

// Reports every font family the screen can use once, with its kind.
void EnumFontFamilies(const std::function<void(const TFontClass&)>& report);

// The family names of the font fontconfig chooses for a family name (Liberation Sans for Arial
// where Arial is not installed), or none when all it has is its catch-all default.
QStringList MatchedFontFamilies(const QString& name);

// The fixed sizes offered for scalable families.
QList<int> TrueTypeSizes();
// Point sizes of a family: the fixed list for scalable families, and for bitmap-only families
// the sizes their strikes exist in at the screen's resolution, ascending, without duplicates.
QList<int> FontSizesOffered(const TFontClass& font);

enum TFilterOption : unsigned { ShowTrueType = 1, ShowPostScript = 2, ShowRaster = 4 };
using TFilterOptions = unsigned;
constexpr TFilterOptions AllFilterOptions = ShowTrueType | ShowPostScript | ShowRaster;
bool PassesFilter(int kind, TFilterOptions options);

// Family names kept sorted (letter case ignored, duplicates dropped), each owning its class.
class TFontStrList {
public:
    // False when the name is already there; the list then keeps its first entry.
    bool Add(std::unique_ptr<TFontClass> font);
    void Clear() { items_.clear(); }
    int Count() const { return int(items_.size()); }
    const QString& Name(int i) const { return items_[size_t(i)]->FontName; }
    const TFontClass& Object(int i) const { return *items_[size_t(i)]; }
    int IndexOf(const QString& name) const;  // exact match, letter case counts
    QStringList Names() const;

private:
    std::vector<std::unique_ptr<TFontClass>> items_;
};

}  // namespace velmora
