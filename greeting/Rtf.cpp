#include "Rtf.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <cerrno>
#include <iconv.h>
#include <map>
#include <vector>

namespace velmora {

namespace {

// Windows-1252 in the range where it differs from Latin-1; the five unassigned bytes map to
// the C1 controls of the same value, as the platform does.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString decode1252(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += (b >= 0x80 && b < 0xA0) ? QChar(Cp1252High[b - 0x80]) : QChar(b);
    }
    return out;
}

// The 1252 byte for a character, or -1 when 1252 cannot hold it.
int encode1252(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (Cp1252High[i] == c) return 0x80 + i;
    return -1;
}

const char* iconvName(int codePage) {
    switch (codePage) {
    case 437: return "CP437";
    case 850: return "CP850";
    case 874: return "CP874";
    case 932: return "CP932";
    case 936: return "CP936";
    case 949: return "CP949";
    case 950: return "CP950";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 1361: return "JOHAB";
    case 10000: return "MACINTOSH";
    default: return nullptr;
    }
}

QString decodeIconv(const QByteArray& bytes, const char* name) {
    // One converter per code page for the life of the thread; opening one is costly.
    struct Converters {
        QHash<QByteArray, iconv_t> open;
        ~Converters() {
            for (iconv_t cd : open)
                if (cd != iconv_t(-1)) iconv_close(cd);
        }
    };
    thread_local Converters converters;
    iconv_t cd;
    auto it = converters.open.constFind(QByteArray(name));
    if (it != converters.open.constEnd()) {
        cd = it.value();
    } else {
        cd = iconv_open("UTF-8", name);
        converters.open.insert(QByteArray(name), cd);
    }
    if (cd == iconv_t(-1)) return decode1252(bytes);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);

    QByteArray out;
    QByteArray in = bytes;
    char* src = in.data();
    size_t srcLeft = size_t(in.size());
    char buffer[1024];
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, int(dst - buffer));
        if (r == size_t(-1)) {
            if (errno == E2BIG) continue;
            // An invalid or cut-off sequence: one replacement character per bad byte.
            out.append("\xEF\xBF\xBD");
            ++src;
            --srcLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return QString::fromUtf8(out);
}

int codePageOfCharset(int charset) {
    switch (charset) {
    // ANSI_CHARSET names Western text whatever the document's own code page is.
    case 0: return 1252;
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 254: return 437;
    case 255: return 850;
    default: return 0;  // the document's code page
    }
}

// ---------------------------------------------------------------------------------------------
// Reader

constexpr int MaxDepth = 128;
constexpr int MaxParam = 1 << 30;
constexpr int MaxTableEntries = 4096;
constexpr int MaxFontNameBytes = 256;
constexpr int MaxWordLength = 32;

enum class Dest : uint8_t { Text, FontTable, ColorTable, Skip };

struct State {
    Dest dest = Dest::Text;
    int font = -1;
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int color = 0;
    int uc = 1;
    bool hidden = false;
    Qt::Alignment align = Qt::AlignLeft;

    bool sameLook(const State& o) const {
        return font == o.font && halfPoints == o.halfPoints && bold == o.bold && italic == o.italic &&
               underline == o.underline && strike == o.strike && color == o.color;
    }
};

struct FontEntry {
    QString name;
    int codePage = 0;
};

struct ColorEntry {
    bool set = false;
    int r = 0, g = 0, b = 0;
};

bool isDestinationToSkip(const QByteArray& w) {
    static const char* const names[] = {
        "stylesheet", "info", "pict", "object", "header", "headerl", "headerr", "headerf", "footer", "footerl",
        "footerr", "footerf", "footnote", "annotation", "atnid", "atnauthor", "xe", "tc", "txe", "rxe",
        "listtable", "listoverridetable", "revtbl", "rsidtbl", "fldinst", "datafield", "template", "objdata",
        "themedata", "colorschememapping", "pn", "shppict", "nonshppict", "shp", "filetbl", "userprops",
        "ftnsep", "ftnsepc", "aftnsep", "aftnsepc", "latentstyles", "datastore", "xmlnstbl", "fchars", "lchars",
        // The bullet or number a word processor writes before a list item; the list itself
        // makes it again, and it is not the greeting's text.
        "pntext", "listtext"};
    for (const char* n : names)
        if (w == n) return true;
    return false;
}

char16_t charOfWord(const QByteArray& w) {
    static const struct {
        const char* word;
        char16_t ch;
    } table[] = {{"tab", u'\t'},      {"cell", u'\t'},      {"line", 0x2028},     {"emdash", 0x2014},
                 {"endash", 0x2013},  {"emspace", 0x2003},  {"enspace", 0x2002},  {"qmspace", 0x2005},
                 {"bullet", 0x2022},  {"lquote", 0x2018},   {"rquote", 0x2019},   {"ldblquote", 0x201C},
                 {"rdblquote", 0x201D}, {"zwj", 0x200D},    {"zwnj", 0x200C}};
    for (const auto& e : table)
        if (w == e.word) return e.ch;
    return 0;
}

class Reader {
public:
    Reader(const char* begin, const char* end, QTextDocument* doc) : p_(begin), end_(end), cursor_(doc) {}

    void run() {
        stack_.push_back(State{});
        while (p_ < end_ && !finished_) {
            const char c = *p_++;
            switch (c) {
            case '{': openGroup(); break;
            case '}': closeGroup(); break;
            case '\\': controlWord(); break;
            case '\r':
            case '\n': break;
            default: textByte(static_cast<unsigned char>(c)); break;
            }
        }
        flushRun();
        if (pendingPar_) return;  // the last paragraph mark closes the last paragraph
        QTextBlockFormat bf = cursor_.blockFormat();
        bf.setAlignment(st().align);
        cursor_.setBlockFormat(bf);
    }

private:
    State& st() { return stack_.back(); }

    void openGroup() {
        ignorable_ = false;
        skip_ = 0;
        if (int(stack_.size()) >= MaxDepth) {
            ++flattened_;
            return;
        }
        stack_.push_back(stack_.back());
    }

    void closeGroup() {
        ignorable_ = false;
        skip_ = 0;
        if (flattened_ > 0) {
            --flattened_;
            return;
        }
        if (st().dest == Dest::FontTable) commitFont();
        if (stack_.size() <= 2) {
            // The document's own group has ended; whatever follows is not part of it.
            if (stack_.size() == 2) stack_.pop_back();
            finished_ = true;
            return;
        }
        stack_.pop_back();
    }

    void textByte(unsigned char b) {
        ignorable_ = false;
        switch (st().dest) {
        case Dest::Skip: return;
        case Dest::FontTable:
            if (skip_ > 0) {
                --skip_;
                return;
            }
            if (b == ';')
                commitFont();
            else if (b >= 0x20 && fontName_.size() < MaxFontNameBytes)
                fontName_ += char(b);
            return;
        case Dest::ColorTable:
            if (b == ';') commitColor();
            return;
        case Dest::Text:
            if (skip_ > 0) {
                --skip_;
                return;
            }
            if (b == '\t')
                appendChar(u'\t');
            else if (b >= 0x20)
                appendByte(b);
            return;
        }
    }

    // A literal byte from an escape (\', \\, \{, \}).
    void escapedByte(unsigned char b) {
        switch (st().dest) {
        case Dest::Skip:
        case Dest::ColorTable: return;
        case Dest::FontTable:
            if (skip_ > 0) {
                --skip_;
                return;
            }
            if (fontName_.size() < MaxFontNameBytes) fontName_ += char(b);
            return;
        case Dest::Text:
            if (skip_ > 0) {
                --skip_;
                return;
            }
            appendByte(b);
            return;
        }
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    void controlWord() {
        if (p_ >= end_) return;
        const char c = *p_;
        if (!isLetter(c)) {
            ++p_;
            controlSymbol(c);
            return;
        }
        QByteArray word;
        while (p_ < end_ && isLetter(*p_)) {
            if (word.size() < MaxWordLength) word += *p_;
            ++p_;
        }
        bool hasParam = false;
        bool negative = false;
        long long param = 0;
        if (p_ < end_ && *p_ == '-' && p_ + 1 < end_ && (p_[1] >= '0' && p_[1] <= '9')) {
            negative = true;
            ++p_;
        }
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            hasParam = true;
            if (param < MaxParam) param = param * 10 + (*p_ - '0');
            ++p_;
        }
        if (param > MaxParam) param = MaxParam;
        if (negative) param = -param;
        if (p_ < end_ && *p_ == ' ') ++p_;
        handleWord(word, hasParam, int(param));
    }

    void controlSymbol(char c) {
        if (c == '*') {
            ignorable_ = true;
            return;
        }
        ignorable_ = false;
        switch (c) {
        case '\'': {
            const int hi = p_ < end_ ? hexValue(*p_) : -1;
            const int lo = p_ + 1 < end_ ? hexValue(p_[1]) : -1;
            if (hi < 0 || lo < 0) {
                // A broken escape still counts as the one character a \u may skip.
                if (st().dest == Dest::Text && skip_ > 0) --skip_;
                return;
            }
            p_ += 2;
            escapedByte(static_cast<unsigned char>(hi * 16 + lo));
            return;
        }
        case '\\':
        case '{':
        case '}': escapedByte(static_cast<unsigned char>(c)); return;
        case '\r':
        case '\n': handleWord(QByteArrayLiteral("par"), false, 0); return;
        case '~': textChar(0x00A0); return;
        case '_': textChar(0x2011); return;
        default:
            // \- (optional hyphen), \| and \: (index entries) and anything unknown.
            if (st().dest == Dest::Text && skip_ > 0) --skip_;
            return;
        }
    }

    // A character produced by a control word or symbol, in the text destination only.
    void textChar(char16_t ch) {
        if (st().dest != Dest::Text) return;
        if (skip_ > 0) {
            --skip_;
            return;
        }
        appendChar(ch);
    }

    void handleWord(const QByteArray& w, bool hasParam, int n) {
        State& s = st();
        if (ignorable_) {
            ignorable_ = false;
            s.dest = Dest::Skip;
            return;
        }
        if (w == "bin") {
            // Binary data of n bytes follows; it is never text, whatever it holds.
            if (hasParam && n > 0) p_ += std::min<long long>(n, end_ - p_);
            return;
        }
        if (s.dest == Dest::Skip) return;

        if (s.dest == Dest::FontTable) {
            if (w == "f") {
                commitFont();
                fontNumber_ = n;
                fontCharset_ = -1;
            } else if (w == "fcharset") {
                fontCharset_ = n;
            } else if (w == "u") {
                // A name in Unicode; the bytes before it are in the font's code page.
                if (fontNameText_.size() < MaxFontNameBytes) {
                    fontNameText_ += DecodeCodePage(fontName_, fontCodePage());
                    fontNameText_ += QChar(char16_t(n < 0 ? n + 65536 : std::min(n, 0xFFFD)));
                }
                fontName_.clear();
                skip_ = s.uc;
            } else if (w == "uc") {
                s.uc = std::clamp(n, 0, 16);
            } else if (isDestinationToSkip(w)) {
                s.dest = Dest::Skip;
            }
            return;
        }
        if (s.dest == Dest::ColorTable) {
            const int v = std::clamp(n, 0, 255);
            if (w == "red") color_.r = v, color_.set = true;
            else if (w == "green") color_.g = v, color_.set = true;
            else if (w == "blue") color_.b = v, color_.set = true;
            return;
        }

        // Text destination. Inside the few characters a \u stands in for, every control word
        // counts as one of them.
        if (skip_ > 0) {
            --skip_;
            return;
        }
        if (w == "fonttbl") {
            s.dest = Dest::FontTable;
            fontNumber_ = -1;
            fontCharset_ = -1;
            fontName_.clear();
            fontNameText_.clear();
        } else if (w == "colortbl") {
            s.dest = Dest::ColorTable;
            color_ = {};
        } else if (isDestinationToSkip(w)) {
            s.dest = Dest::Skip;
        } else if (w == "par" || w == "sect" || w == "page" || w == "row") {
            // A hidden paragraph mark joins its paragraph to the next, as it shows.
            if (!s.hidden) paragraph();
        } else if (char16_t ch = charOfWord(w)) {
            appendChar(ch);
        } else if (w == "u") {
            int v = n;
            if (v < 0) v += 65536;
            appendChar(v >= 0 && v <= 0xFFFF ? char16_t(v) : char16_t(0xFFFD));
            skip_ = s.uc;
        } else if (w == "uc") {
            s.uc = std::clamp(n, 0, 16);
        } else if (w == "f") {
            s.font = n;
        } else if (w == "fs") {
            s.halfPoints = (hasParam && n > 0) ? std::clamp(n, 2, 3276) : 24;
        } else if (w == "b") {
            s.bold = !hasParam || n != 0;
        } else if (w == "i") {
            s.italic = !hasParam || n != 0;
        } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" || w == "ulth" ||
                   w == "ulwave") {
            s.underline = !hasParam || n != 0;
        } else if (w == "ulnone") {
            s.underline = false;
        } else if (w == "strike" || w == "striked") {
            s.strike = !hasParam || n != 0;
        } else if (w == "cf") {
            s.color = std::max(n, 0);
        } else if (w == "v") {
            s.hidden = !hasParam || n != 0;
        } else if (w == "plain") {
            s.font = -1;
            s.halfPoints = 24;
            s.bold = s.italic = s.underline = s.strike = s.hidden = false;
            s.color = 0;
        } else if (w == "pard") {
            s.align = Qt::AlignLeft;
        } else if (w == "ql") {
            s.align = Qt::AlignLeft;
        } else if (w == "qc") {
            s.align = Qt::AlignHCenter;
        } else if (w == "qr") {
            s.align = Qt::AlignRight;
        } else if (w == "qj") {
            s.align = Qt::AlignJustify;
        } else if (w == "ansi") {
            codePage_ = 1252;
        } else if (w == "mac") {
            codePage_ = 10000;
        } else if (w == "pc") {
            codePage_ = 437;
        } else if (w == "pca") {
            codePage_ = 850;
        } else if (w == "ansicpg") {
            if (n > 0) codePage_ = n;
        } else if (w == "deff") {
            defaultFont_ = n;
        }
        // Every other word is a property this editor does not keep.
    }

    int fontCodePage() const {
        const int cp = codePageOfCharset(fontCharset_);
        return cp ? cp : codePage_;
    }

    void commitFont() {
        const QString name = (fontNameText_ + DecodeCodePage(fontName_, fontCodePage())).trimmed();
        fontName_.clear();
        fontNameText_.clear();
        const int number = fontNumber_;
        fontNumber_ = -1;
        if (name.isEmpty() || number < 0) return;
        if (fonts_.size() >= size_t(MaxTableEntries) && !fonts_.count(number)) return;
        FontEntry e;
        e.codePage = codePageOfCharset(fontCharset_);
        e.name = name;
        fonts_[number] = e;
    }

    void commitColor() {
        if (colors_.size() < size_t(MaxTableEntries)) colors_.push_back(color_);
        color_ = {};
    }

    int currentCodePage() {
        const int number = st().font >= 0 ? st().font : defaultFont_;
        auto it = fonts_.find(number);
        if (it != fonts_.end() && it->second.codePage) return it->second.codePage;
        return codePage_;
    }

    void ensureRunLook() {
        if (!runState_.sameLook(st())) {
            flushRun();
            runState_ = st();
        }
    }

    // Hidden text is dropped: it never shows in the editor or reaches a card.
    void appendByte(unsigned char b) {
        if (st().hidden) return;
        ensureRunLook();
        const int cp = currentCodePage();
        if (cp != bytesCodePage_) {
            flushBytes();
            bytesCodePage_ = cp;
        }
        bytes_ += char(b);
    }

    void appendChar(char16_t ch) {
        if (st().hidden) return;
        ensureRunLook();
        flushBytes();
        runText_ += QChar(ch);
    }

    void flushBytes() {
        if (bytes_.isEmpty()) return;
        runText_ += DecodeCodePage(bytes_, bytesCodePage_);
        bytes_.clear();
    }

    QTextCharFormat formatOf(const State& s) const {
        QTextCharFormat f;
        auto it = fonts_.find(s.font >= 0 ? s.font : defaultFont_);
        if (it != fonts_.end() && !it->second.name.isEmpty()) f.setFontFamilies(QStringList{it->second.name});
        f.setFontPointSize(s.halfPoints / 2.0);
        f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(s.italic);
        f.setFontUnderline(s.underline);
        f.setFontStrikeOut(s.strike);
        if (s.color > 0 && size_t(s.color) < colors_.size() && colors_[size_t(s.color)].set) {
            const ColorEntry& c = colors_[size_t(s.color)];
            f.setForeground(QColor(c.r, c.g, c.b));
        }
        return f;
    }

    static QString clean(const QString& text) {
        // Lone surrogates and control characters cannot be shown or saved faithfully.
        QString out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                out += c;
                out += text.at(++i);
            } else if (c.isSurrogate()) {
                out += QChar(0xFFFD);
            } else if (c.unicode() < 0x20 && c != u'\t') {
                continue;
            } else {
                out += c;
            }
        }
        return out;
    }

    void startPendingParagraph() {
        if (!pendingPar_) return;
        pendingPar_ = false;
        cursor_.insertBlock(QTextBlockFormat(), formatOf(st()));
    }

    void flushRun() {
        flushBytes();
        if (runText_.isEmpty()) return;
        startPendingParagraph();
        cursor_.insertText(clean(runText_), formatOf(runState_));
        runText_.clear();
    }

    void paragraph() {
        flushRun();
        startPendingParagraph();
        QTextBlockFormat bf = cursor_.blockFormat();
        bf.setAlignment(st().align);
        cursor_.setBlockFormat(bf);
        if (cursor_.block().length() == 1) cursor_.setBlockCharFormat(formatOf(st()));
        pendingPar_ = true;
    }

    const char* p_;
    const char* end_;
    QTextCursor cursor_;
    std::vector<State> stack_;
    int flattened_ = 0;
    bool finished_ = false;
    bool ignorable_ = false;
    int skip_ = 0;
    bool pendingPar_ = false;

    int codePage_ = 1252;
    int defaultFont_ = -1;
    std::map<int, FontEntry> fonts_;
    std::vector<ColorEntry> colors_;
    int fontNumber_ = -1;
    int fontCharset_ = -1;
    QByteArray fontName_;
    QString fontNameText_;
    ColorEntry color_;

    State runState_;
    QString runText_;
    QByteArray bytes_;
    int bytesCodePage_ = 1252;
};

// ---------------------------------------------------------------------------------------------
// Writer

struct Look {
    QString family;
    int halfPoints = 24;
    bool bold = false, italic = false, underline = false, strike = false;
    bool hasColor = false;
    QRgb rgb = 0;
};

Look lookOf(const QTextCharFormat& f, const QFont& def) {
    Look l;
    const QStringList families = f.fontFamilies().toStringList();
    l.family = families.isEmpty() ? def.family() : families.first();
    double pt = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : def.pointSizeF();
    if (pt <= 0) pt = 12;
    l.halfPoints = std::clamp(int(pt * 2 + 0.5), 2, 3276);
    l.bold = f.hasProperty(QTextFormat::FontWeight) ? f.fontWeight() > QFont::Medium : def.bold();
    l.italic = f.hasProperty(QTextFormat::FontItalic) ? f.fontItalic() : def.italic();
    l.underline = (f.hasProperty(QTextFormat::TextUnderlineStyle) || f.hasProperty(QTextFormat::FontUnderline))
                      ? f.fontUnderline()
                      : def.underline();
    l.strike = f.hasProperty(QTextFormat::FontStrikeOut) ? f.fontStrikeOut() : def.strikeOut();
    if (f.hasProperty(QTextFormat::ForegroundBrush) && f.foreground().style() != Qt::NoBrush) {
        l.hasColor = true;
        l.rgb = f.foreground().color().rgb() & 0xFFFFFF;
    }
    return l;
}

class Writer {
public:
    explicit Writer(const QTextDocument& doc) : doc_(doc) {}

    QByteArray run() {
        const QFont def = doc_.defaultFont();
        fontIndex(def.family());
        // Collect the tables first: they precede the text.
        for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
            const Look mark = lookOf(b.charFormat(), def);
            fontIndex(mark.family);
            if (mark.hasColor) colorIndex(mark.rgb);
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const Look l = lookOf(it.fragment().charFormat(), def);
                fontIndex(l.family);
                if (l.hasColor) colorIndex(l.rgb);
            }
        }

        out_ += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl";
        for (int i = 0; i < fonts_.size(); ++i) {
            out_ += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset0 ";
            delimit_ = false;
            writeText(fonts_[i], true);
            out_ += ";}";
        }
        out_ += "}\r\n";
        if (!colors_.isEmpty()) {
            out_ += "{\\colortbl ;";
            for (QRgb c : colors_)
                out_ += "\\red" + QByteArray::number(qRed(c)) + "\\green" + QByteArray::number(qGreen(c)) + "\\blue" +
                        QByteArray::number(qBlue(c)) + ";";
            out_ += "}\r\n";
        }
        out_ += "\\viewkind4\\uc1";
        delimit_ = true;

        bool first = true;
        for (QTextBlock b = doc_.begin(); b.isValid(); b = b.next()) {
            if (!first) out_ += "\r\n";
            first = false;
            word("\\pard");
            const Qt::Alignment a = b.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
            if (a & Qt::AlignHCenter) word("\\qc");
            else if (a & Qt::AlignRight) word("\\qr");
            else if (a & Qt::AlignJustify) word("\\qj");
            bool any = false;
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment frag = it.fragment();
                setLook(lookOf(frag.charFormat(), def));
                writeText(frag.text(), false);
                any = true;
            }
            // An empty paragraph keeps its size in the paragraph mark's look.
            if (!any) setLook(lookOf(b.charFormat(), def));
            word("\\par");
        }
        out_ += "\r\n}\r\n";
        return out_;
    }

private:
    int fontIndex(const QString& family) {
        const int i = int(fonts_.indexOf(family));
        if (i >= 0) return i;
        fonts_ << family;
        return int(fonts_.size()) - 1;
    }
    int colorIndex(QRgb rgb) {
        const int i = int(colors_.indexOf(rgb));
        if (i >= 0) return i + 1;
        colors_ << rgb;
        return int(colors_.size());
    }

    void word(const QByteArray& w) {
        out_ += w;
        delimit_ = true;
    }

    void setLook(const Look& l) {
        const bool all = !haveLook_;
        if (all || l.family != look_.family) word("\\f" + QByteArray::number(fontIndex(l.family)));
        if (all || l.halfPoints != look_.halfPoints) word("\\fs" + QByteArray::number(l.halfPoints));
        if (all || l.bold != look_.bold) word(l.bold ? "\\b" : "\\b0");
        if (all || l.italic != look_.italic) word(l.italic ? "\\i" : "\\i0");
        if (all || l.underline != look_.underline) word(l.underline ? "\\ul" : "\\ulnone");
        if (all || l.strike != look_.strike) word(l.strike ? "\\strike" : "\\strike0");
        if (all || l.hasColor != look_.hasColor || l.rgb != look_.rgb)
            word("\\cf" + QByteArray::number(l.hasColor ? colorIndex(l.rgb) : 0));
        look_ = l;
        haveLook_ = true;
    }

    void literal(char c) {
        if (delimit_) out_ += ' ';
        delimit_ = false;
        out_ += c;
    }

    void writeText(const QString& text, bool fontName) {
        for (const QChar qc : text) {
            const char16_t c = qc.unicode();
            if (c == u'\\' || c == u'{' || c == u'}') {
                out_ += '\\';
                out_ += char(c);
                delimit_ = false;
            } else if (fontName && c == u';') {
                out_ += "\\'3b";
                delimit_ = false;
            } else if (c == u'\t') {
                word("\\tab");
            } else if (c == 0x2028 || c == u'\n') {
                word("\\line");
            } else if (c >= 0x20 && c < 0x7F) {
                literal(char(c));
            } else if (c < 0x20) {
                continue;
            } else if (int b = encode1252(c); b >= 0) {
                static const char hex[] = "0123456789abcdef";
                out_ += "\\'";
                out_ += hex[b >> 4];
                out_ += hex[b & 15];
                delimit_ = false;
            } else {
                word("\\u" + QByteArray::number(int(int16_t(c))));
                out_ += '?';  // what a reader without Unicode shows; \uc1 skips it
                delimit_ = false;
            }
        }
    }

    const QTextDocument& doc_;
    QByteArray out_;
    QStringList fonts_;
    QList<QRgb> colors_;
    Look look_;
    bool haveLook_ = false;
    bool delimit_ = false;
};

}  // namespace

QString DecodeCodePage(const QByteArray& bytes, int codePage) {
    switch (codePage) {
    case 1252:
    case 0: return decode1252(bytes);
    case 28591: return QString::fromLatin1(bytes);
    case 20127: return QString::fromLatin1(bytes);
    case 65001: {
        QStringDecoder utf8(QStringDecoder::Utf8);
        return utf8(bytes);
    }
    default:
        if (const char* name = iconvName(codePage)) return decodeIconv(bytes, name);
        return decode1252(bytes);
    }
}

namespace {

// Where "{\rtf" starts: editors may put a UTF-8 byte-order mark or white space before it.
qsizetype rtfStart(const QByteArray& data) {
    qsizetype i = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
    return QByteArrayView(data).sliced(i).startsWith("{\\rtf") ? i : -1;
}

}  // namespace

bool LooksLikeRtf(const QByteArray& data) { return rtfStart(data) >= 0; }

bool ReadRtf(const QByteArray& data, QTextDocument* doc) {
    doc->clear();
    const qsizetype start = rtfStart(data);
    if (start < 0) return false;
    // A load is one step, not one undo entry per run of text.
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    {
        QTextCursor batch(doc);
        batch.beginEditBlock();
        Reader reader(data.constData() + start, data.constData() + data.size(), doc);
        reader.run();
        batch.endEditBlock();
    }
    doc->setUndoRedoEnabled(undo);
    return true;
}

QByteArray WriteRtf(const QTextDocument& doc) { return Writer(doc).run(); }

void LoadRichOrPlain(const QByteArray& data, QTextDocument* doc) {
    if (ReadRtf(data, doc)) return;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(data);
    if (utf8.hasError()) text = decode1252(data);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    // Other control characters (NUL, form feed, ...) have nothing to show.
    text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\t' && c != u'\n'; });
    doc->setPlainText(text);
}

}  // namespace velmora
