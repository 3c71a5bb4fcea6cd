#include "FontCtls.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

namespace velmora {

namespace {

// The four kind glyphs, drawn once: a "T" tile for TrueType, a pen nib for PostScript, a pixel
// letter for raster fonts and a question mark for anything else. White is their background.
QImage drawGlyph(int kind) {
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    switch (kind) {
    case TrueTypeFontKind: {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRect(1, 2, 9, 9), QColor(0x80, 0x80, 0x80));
        p.fillRect(QRect(5, 5, 10, 10), QColor(0x00, 0x40, 0xC0));
        p.fillRect(QRect(7, 7, 6, 2), Qt::white);
        p.fillRect(QRect(9, 7, 2, 7), Qt::white);
        break;
    }
    case DeviceFontKind: {
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath nib;
        nib.moveTo(8, 1);
        nib.lineTo(13, 8);
        nib.lineTo(8, 15);
        nib.lineTo(3, 8);
        nib.closeSubpath();
        p.fillPath(nib, QColor(0xB0, 0x10, 0x10));
        p.setPen(QPen(Qt::white, 1.2));
        p.drawLine(QPointF(8, 3), QPointF(8, 10));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(8, 10.5), 1.3, 1.3);
        break;
    }
    case RasterFontKind: {
        // An "A" made of square pixels.
        static const char* const rows[] = {"..##..", ".#..#.", "#....#", "######", "#....#", "#....#"};
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                if (rows[y][x] == '#') p.fillRect(QRect(2 + x * 2, 2 + y * 2, 2, 2), QColor(0x10, 0x70, 0x20));
        break;
    }
    default: {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
        p.setBrush(QColor(0xE0, 0xE0, 0x40));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        QFont f;
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    }
    return img;
}

QImage glyphOnBackground(int kind, const QColor& background) {
    static const std::array<QImage, 4> glyphs = {drawGlyph(0), drawGlyph(1), drawGlyph(2), drawGlyph(3)};
    QImage img = glyphs[size_t(std::clamp(kind, 0, 3))].copy();
    const QRgb white = qRgb(255, 255, 255);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((line[x] & 0xFFFFFF) == (white & 0xFFFFFF)) line[x] = background.rgb();
    }
    return img;
}

}  // namespace

class TFontListBox::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(TFontListBox* owner) : QStyledItemDelegate(owner), owner_(owner) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(owner_->viewport()->width(), owner_->itemHeight_);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& pal = owner_->palette();
        const QColor back = selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base);
        p->fillRect(r, back);
        const TFontClass* font = owner_->FontOfRow(index.row());
        const QImage glyph = glyphOnBackground(font ? font->FontKind : OtherFontKind, back);
        p->drawImage(QRect(r.left(), r.top(), r.height(), r.height()), glyph);
        p->setFont(owner_->font());
        p->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
        const QRect textRect(r.left() + r.height() + 2, r.top(), r.width() - r.height() - 2, r.height());
        p->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
    }

private:
    TFontListBox* owner_;
};

TFontListBox::TFontListBox(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new Delegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont own(QStringLiteral("MS Sans Serif"));
    own.setPointSize(8);
    own.setBold(false);
    setFont(own);
    RefreshFonts();
}

TFontListBox::~TFontListBox() = default;

void TFontListBox::SetFilterOptions(TFilterOptions options) {
    if (options == filter_) return;
    filter_ = options;
    RefreshFonts();
}

void TFontListBox::RefreshFonts() {
    fonts_.Clear();
    EnumFontFamilies([this](const TFontClass& reported) {
        auto font = std::make_unique<TFontClass>(reported);
        // Vertical variants of East Asian fonts.
        if (font->FontName.contains(QLatin1Char('@'))) return;
        bool accept = true;
        if (OnValidateFont) OnValidateFont(this, *font, accept);
        if (accept && PassesFilter(font->FontKind, filter_)) fonts_.Add(std::move(font));
    });
    fillItems();
}

void TFontListBox::fillItems() {
    clear();
    addItems(fonts_.Names());
    if (count() > 0) setCurrentRow(0);
}

const TFontClass* TFontListBox::FontOfRow(int row) const {
    if (row < 0 || row >= fonts_.Count()) return nullptr;
    return &fonts_.Object(row);
}

QImage TFontListBox::KindGlyph(int kind) { return drawGlyph(std::clamp(kind, 0, 3)); }

void TFontListBox::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The height of a blank in the control's own font.
        itemHeight_ = std::max(1, QFontMetrics(font()).height());
        doItemsLayout();
    }
}

}  // namespace velmora
