#include "FontKinds.h"

#include <QFontDatabase>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <fontconfig/fontconfig.h>

namespace velmora {

int FontKindOfTypeBits(unsigned bits) {
    switch (bits) {
    case RasterFontType: return RasterFontKind;
    case DeviceFontType: return DeviceFontKind;
    case TrueTypeFontType: return TrueTypeFontKind;
    default: return OtherFontKind;
    }
}

unsigned FontTypeOfFormat(const QByteArray& format) {
    if (format == "TrueType" || format == "CFF") return TrueTypeFontType;
    if (format == "PCF" || format == "BDF" || format == "Windows FNT") return RasterFontType;
    if (format == "Type 1" || format == "CID Type 1") return DeviceFontType;
    return OtherFontType;
}

namespace {

// Type bits of every family name fontconfig knows, its other-language names included.
QHash<QString, unsigned> familyTypeBits() {
    QHash<QString, unsigned> bits;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FONTFORMAT, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* format = nullptr;
            const unsigned type = FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) == FcResultMatch
                                      ? FontTypeOfFormat(QByteArray(reinterpret_cast<const char*>(format)))
                                      : OtherFontType;
            FcChar8* family = nullptr;
            for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &family) == FcResultMatch; ++k)
                bits[QString::fromUtf8(reinterpret_cast<const char*>(family))] |= type;
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return bits;
}

// The family values of the font fontconfig matches for a family name, first the preferred one.
QList<QByteArray> matchFamilies(const QByteArray& name) {
    QList<QByteArray> families;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* font = FcFontMatch(nullptr, pattern, &result)) {
        FcChar8* family = nullptr;
        for (int k = 0; FcPatternGetString(font, FC_FAMILY, k, &family) == FcResultMatch; ++k)
            families << QByteArray(reinterpret_cast<const char*>(family));
        FcPatternDestroy(font);
    }
    FcPatternDestroy(pattern);
    return families;
}

// Family names compare as fontconfig compares them: blanks and letter case do not count.
bool sameFamily(const QByteArray& a, const QByteArray& b) {
    auto folded = [](const QByteArray& name) { return QString::fromUtf8(name).remove(QLatin1Char(' ')).toCaseFolded(); };
    return folded(a) == folded(b);
}

}  // namespace

QStringList MatchedFontFamilies(const QString& name) {
    const QByteArray wanted = name.trimmed().toUtf8();
    if (wanted.isEmpty()) return {};
    const QList<QByteArray> matched = matchFamilies(wanted);
    if (matched.isEmpty()) return {};
    const bool itself = std::any_of(matched.begin(), matched.end(), [&](const QByteArray& f) { return sameFamily(f, wanted); });
    if (!itself) {
        // fontconfig always answers; what it answers for a name nobody has heard of is its
        // default, and that is no match for the name asked about.
        const QList<QByteArray> fallback = matchFamilies(QByteArrayLiteral("velmora-no-such-family"));
        if (!fallback.isEmpty() && sameFamily(fallback.first(), matched.first())) return {};
    }
    QStringList out;
    for (const QByteArray& f : matched) out << QString::fromUtf8(f);
    return out;
}

void EnumFontFamilies(const std::function<void(const TFontClass&)>& report) {
    const QHash<QString, unsigned> bits = familyTypeBits();
    QSet<QString> reported;
    for (const QString& family : QFontDatabase::families()) {
        // Qt marks a family offered by several foundries as "Family [Foundry]"; it is still one
        // family, and the plain name selects it.
        QString name = family;
        if (const qsizetype bracket = name.indexOf(QLatin1String(" [")); bracket > 0) name.truncate(bracket);
        // Names fontconfig has no font for ("Sans Serif", "Monospace") are Qt's own aliases.
        auto it = bits.constFind(name);
        if (it == bits.constEnd() || reported.contains(name)) continue;
        reported.insert(name);
        report(TFontClass{name, FontKindOfTypeBits(it.value())});
    }
}

QList<int> TrueTypeSizes() { return {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72}; }

QList<int> FontSizesOffered(const TFontClass& font) {
    if (font.FontKind == TrueTypeFontKind) return TrueTypeSizes();
    // A scalable family of another kind has no sizes of its own; without the fixed list the
    // user could not choose any size for it.
    if (font.FontKind != RasterFontKind && QFontDatabase::isSmoothlyScalable(font.FontName)) return TrueTypeSizes();
    // Qt turns each strike's pixel size into points at the screen's vertical resolution.
    QList<int> sizes = QFontDatabase::pointSizes(font.FontName);
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    sizes.removeAll(0);
    return sizes;
}

bool PassesFilter(int kind, TFilterOptions options) {
    switch (kind) {
    case TrueTypeFontKind: return options & ShowTrueType;
    case DeviceFontKind: return options & ShowPostScript;
    case RasterFontKind: return options & ShowRaster;
    default: return true;
    }
}

bool TFontStrList::Add(std::unique_ptr<TFontClass> font) {
    auto less = [](const std::unique_ptr<TFontClass>& a, const QString& name) {
        return QString::compare(a->FontName, name, Qt::CaseInsensitive) < 0;
    };
    auto it = std::lower_bound(items_.begin(), items_.end(), font->FontName, less);
    if (it != items_.end() && QString::compare((*it)->FontName, font->FontName, Qt::CaseInsensitive) == 0) return false;
    items_.insert(it, std::move(font));
    return true;
}

int TFontStrList::IndexOf(const QString& name) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->FontName == name) return int(i);
    return -1;
}

QStringList TFontStrList::Names() const {
    QStringList names;
    for (const auto& f : items_) names << f->FontName;
    return names;
}

}  // namespace velmora
