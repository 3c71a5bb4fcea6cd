// The RTF codec and the greeting document: round trips, files of other word processors,
// hostile input, the plain-text fallback and the step copy rule.

#include "greeting/GreetingDocument.h"
#include "greeting/Rtf.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace velmora;

namespace {

// A global gtest environment that creates one QGuiApplication before any test runs. It forces the
// offscreen platform so no display is needed.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // argc and argv are static because QGuiApplication keeps references to them for as long as
        // it lives.
        static int argc = 1;
        static char name[] = "test_rtf";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
    }
    QGuiApplication* app_ = nullptr;
};
// Registering during static initialisation makes gtest own the environment and call SetUp before
// the first test.
[[maybe_unused]] auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// What a character looks like, with everything the document leaves unset taken from its
// default font.
struct Look {
    QString family;
    double size = 0;
    bool bold = false, italic = false, underline = false, strike = false;
    QString color;  // empty: the editor's text colour
    bool operator==(const Look&) const = default;
};

// Lets gtest print a Look when an EXPECT_EQ fails: family, size, the set flags as b/i/u/s, then
// the colour.
std::ostream& operator<<(std::ostream& os, const Look& l) {
    return os << l.family.toStdString() << ' ' << l.size << (l.bold ? " b" : "") << (l.italic ? " i" : "")
              << (l.underline ? " u" : "") << (l.strike ? " s" : "") << ' ' << l.color.toStdString();
}

// Reads the one character at position, so position must name a character. Family, size and bold
// fall back to the default font when unset. Italic, underline and strike-out read false when
// unset. The const_cast only serves QTextCursor's constructor; nothing is changed.
Look lookAt(const QTextDocument& doc, int position) {
    QTextCursor c(const_cast<QTextDocument*>(&doc));
    c.setPosition(position);
    c.setPosition(position + 1, QTextCursor::KeepAnchor);
    const QTextCharFormat f = c.charFormat();
    const QFont def = doc.defaultFont();
    Look l;
    const QStringList fam = f.fontFamilies().toStringList();
    l.family = fam.isEmpty() ? def.family() : fam.first();
    l.size = f.hasProperty(QTextFormat::FontPointSize) ? f.fontPointSize() : def.pointSizeF();
    l.bold = f.hasProperty(QTextFormat::FontWeight) ? f.fontWeight() >= QFont::Bold : def.bold();
    l.italic = f.fontItalic();
    l.underline = f.fontUnderline();
    l.strike = f.fontStrikeOut();
    if (f.hasProperty(QTextFormat::ForegroundBrush)) l.color = f.foreground().color().name();
    return l;
}

// Text position of the first occurrence of a word.
int at(const QTextDocument& doc, const QString& word) { return int(doc.toPlainText().indexOf(word)); }

// The caller owns the returned document. A failed ReadRtf is recorded as a test failure, but the
// document is still returned.
QTextDocument* load(const QByteArray& rtf) {
    auto* doc = new QTextDocument;
    EXPECT_TRUE(ReadRtf(rtf, doc));
    return doc;
}

// Reads a file from tests/greeting/data under VELMORA_SOURCE_DIR. When it cannot be opened, the
// failure is recorded and empty bytes are returned.
QByteArray fixture(const char* name) {
    QFile f(QString::fromLocal8Bit(qgetenv("VELMORA_SOURCE_DIR")) + QStringLiteral("/tests/greeting/data/") +
            QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// Sets every property explicitly, including normal weight and false flags, so lookAt never falls
// back to a default font for these runs. A default QColor is invalid, so no foreground is set.
QTextCharFormat fmt(const QString& family, double size, bool bold = false, bool italic = false, bool underline = false,
                    bool strike = false, QColor color = {}) {
    QTextCharFormat f;
    f.setFontFamilies(QStringList{family});
    f.setFontPointSize(size);
    f.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(italic);
    f.setFontUnderline(underline);
    f.setFontStrikeOut(strike);
    if (color.isValid()) f.setForeground(color);
    return f;
}

}  // namespace

TEST(Rtf, SavingAndReadingBackKeepsTextAndEveryFormat) {
    QTextDocument doc;
    // The document's default font is what the "plain " run, which has no format of its own, must
    // read back as.
    doc.setDefaultFont(QFont(QStringLiteral("Arial"), 9));
    QTextCursor c(&doc);
    c.insertText(QStringLiteral("plain "));  // no format of its own: the default font
    c.insertText(QStringLiteral("Bold"), fmt("Times New Roman", 14, true));
    c.insertText(QStringLiteral(" italic"), fmt("Arial", 9, false, true));
    c.insertText(QStringLiteral(" under"), fmt("Courier New", 10.5, false, false, true));
    c.insertText(QStringLiteral(" struck"), fmt("Arial", 9, false, false, false, true, Qt::blue));
    // Braces and a backslash in the text must be escaped by the writer and restored by the reader.
    c.insertText(QStringLiteral(" red{\\}"), fmt("DejaVu Sans", 20, true, true, true, true, QColor(255, 0, 0)));
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    c.insertBlock(centred);
    // The text covers accented, CJK and Cyrillic letters, a character outside the BMP, a tab and a
    // line separator inside one paragraph.
    c.insertText(QStringLiteral("Caf\u00e9 \u20ac \u4e2d\u6587 \u041f\u0440\u0438\u0432\u0435\u0442 \U0001F600\tTab") +
                     QChar(QChar::LineSeparator) + QStringLiteral("next; line"),
                 fmt("Font; With {Braces}", 12));
    c.insertBlock();  // an empty paragraph
    QTextBlockFormat right;
    right.setAlignment(Qt::AlignRight);
    c.insertBlock(right);
    c.insertText(QStringLiteral("last"), fmt("Arial", 72));

    std::unique_ptr<QTextDocument> back(load(WriteRtf(doc)));
    // The read document gets the same default font so that unset properties compare equal.
    back->setDefaultFont(doc.defaultFont());
    ASSERT_EQ(back->toPlainText(), doc.toPlainText());
    // The four blocks: the first paragraph, the centred one, the empty one and the right-aligned
    // one.
    ASSERT_EQ(back->blockCount(), 4);
    // characterCount includes the final paragraph separator, hence the -1. Separators between
    // blocks carry no character format worth comparing.
    for (int i = 0; i < doc.characterCount() - 1; ++i) {
        if (doc.characterAt(i) == QChar::ParagraphSeparator) continue;
        EXPECT_EQ(lookAt(*back, i), lookAt(doc, i)) << "at " << i << " '" << QString(doc.characterAt(i)).toStdString() << "'";
    }
    EXPECT_EQ(back->findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(back->findBlockByNumber(3).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    // A second save of what was read gives the same bytes: nothing drifts.
    EXPECT_EQ(WriteRtf(*back), WriteRtf(doc));
}

TEST(Rtf, EmptyDocumentsAndTrailingEmptyParagraphsSurvive) {
    // The cases are an empty document, one line with a trailing break, and two empty lines. A
    // trailing empty paragraph must round trip and not be dropped.
    for (const QString& text : {QString(), QStringLiteral("a\n"), QStringLiteral("\n\n")}) {
        QTextDocument doc;
        doc.setPlainText(text);
        std::unique_ptr<QTextDocument> back(load(WriteRtf(doc)));
        EXPECT_EQ(back->toPlainText(), text);
    }
}

TEST(Rtf, WordPadStyleFileImportsWithItsFormatting) {
    std::unique_ptr<QTextDocument> doc(load(fixture("wordpad.rtf")));
    EXPECT_EQ(doc->toPlainText(),
              QStringLiteral("Dear %Name%,\nHappy birthday, have a bad great day!\nCaf\u00e9 \u20ac 5\tend\n"));
    // Each probe word stands for one format: bold, italic, underline, strike-out and colour. The
    // last line is in another face and size.
    EXPECT_EQ(lookAt(*doc, 0), (Look{"Calibri", 11}));
    EXPECT_EQ(lookAt(*doc, at(*doc, "Happy")), (Look{"Calibri", 11, true}));
    EXPECT_EQ(lookAt(*doc, at(*doc, "birthday")), (Look{"Calibri", 11, false, true}));
    EXPECT_EQ(lookAt(*doc, at(*doc, "have")), (Look{"Calibri", 11, false, false, true}));
    EXPECT_EQ(lookAt(*doc, at(*doc, "bad")), (Look{"Calibri", 11, false, false, false, true}));
    EXPECT_EQ(lookAt(*doc, at(*doc, "great")), (Look{"Calibri", 11, false, false, false, false, "#ff0000"}));
    EXPECT_EQ(lookAt(*doc, at(*doc, "Caf")), (Look{"Times New Roman", 16}));
    EXPECT_EQ(doc->findBlockByNumber(2).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // FontNameAtStart reports the family of the first character.
    EXPECT_EQ(FontNameAtStart(*doc), QStringLiteral("Calibri"));
}

TEST(Rtf, LibreOfficeStyleFileImportsWithItsFormatting) {
    std::unique_ptr<QTextDocument> doc(load(fixture("libreoffice.rtf")));
    EXPECT_EQ(doc->toPlainText(), QStringLiteral("Season\u2019s greetings, dear friend!\nStra\u00dfe and more"));
    EXPECT_EQ(lookAt(*doc, 0), (Look{"Liberation Serif", 12}));
    EXPECT_EQ(lookAt(*doc, at(*doc, "dear")), (Look{"Liberation Serif", 12, true}));
    EXPECT_EQ(lookAt(*doc, at(*doc, "!")), (Look{"Liberation Serif", 12}));
    EXPECT_EQ(lookAt(*doc, at(*doc, "Stra")), (Look{"Liberation Serif", 18, false, true, false, false, "#c9211e"}));
    EXPECT_EQ(lookAt(*doc, at(*doc, "more")), (Look{"Liberation Serif", 12, false, false, true}));
    EXPECT_EQ(doc->findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

TEST(Rtf, CodePagesAndUnicodeEscapes) {
    struct Case {
        const char* rtf;
        const char16_t* text;
    } cases[] = {
        {R"({\rtf1\ansi\ansicpg1252 \'80\'e9\'9f})", u"\u20ac\u00e9\u0178"},
        {R"({\rtf1\ansi\ansicpg28591 \'e9\'a4})", u"\u00e9\u00a4"},
        {R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8})", u"\u041f\u0440\u0438"},
        {R"({\rtf1\ansi{\fonttbl{\f0\fcharset238 Arial CE;}{\f1\fcharset0 Arial;}}\f0 \'b9\f1 \'b9})", u"\u0105\u00b9"},
        {R"({\rtf1\ansi\ansicpg932 \'82\'a0})", u"\u3042"},
        {R"({\rtf1 A\u8364?B})", u"A\u20acB"},
        {R"({\rtf1\uc2 A\u8364\'80\'80B})", u"A\u20acB"},
        {R"({\rtf1\uc0 A\u8364?B})", u"A\u20ac?B"},
        {R"({\rtf1 A{\uc3\u8364}B})", u"A\u20acB"},                 // skipping stops at the group's end
        {R"({\rtf1 A\u-3913?B})", u"A\uf0b7B"},                      // negative values wrap
        {R"({\rtf1 \u-10179?\u-8704?})", u"\U0001F600"},            // a surrogate pair
        {R"({\rtf1 \u55357?x})", u"\ufffdx"},                        // a lone surrogate
        {R"({\rtf1 a\~b\_c\-d\emdash\bullet\lquote\rdblquote})", u"a\u00a0b\u2011cd\u2014\u2022\u2018\u201d"},
    };
    // toRawText is used because toPlainText would turn the no-break space into a plain space.
    for (const Case& c : cases) {
        std::unique_ptr<QTextDocument> doc(load(QByteArray(c.rtf)));
        EXPECT_EQ(doc->toRawText(), QString::fromUtf16(c.text)) << c.rtf;
    }
}

// Four things word processors write that are not greeting text, or that were misread.
TEST(Rtf, ImportKeepsOnlyTheVisibleGreetingText) {
    struct Case {
        const char* name;
        QByteArray rtf;
        const char16_t* text;
        const char* fontAtStart;  // what an import makes the greeting's font
    } cases[] = {
        {"WordPad bullets", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Calibri;}{\\f1\\fnil\\fcharset2 Symbol;}}"
                            "\\pard{\\pntext\\f1\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf1{\\pntxtb\\'B7}}\\f0 First wish\\par"
                            "{\\pntext\\f1\\'B7\\tab}Second wish\\par}",
         u"First wish\nSecond wish", "Calibri"},
        {"Word list text", "{\\rtf1{\\fonttbl{\\f0 Georgia;}{\\f1 Symbol;}}{\\listtext\\pard\\plain\\f1 \\u8226?\\tab}"
                           "\\f0 Item}",
         u"Item", "Georgia"},
        {"fcharset0 is Windows-1252 in any document",
         "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1 Times;}}\\f0 caf\\'e9 \\'80\\f1  \\'e9}",
         u"caf\u00e9 \u20ac \u0439", "Arial"},
        {"hidden text stays hidden", "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Courier;}}{\\v\\f1 note }\\f0 Dear {\\v secret }friend"
                                     "\\v  more\\v0 !\\par one{\\v gone\\par}two}",
         u"Dear friend!\nonetwo", "Arial"},
        {"byte-order mark", "\xEF\xBB\xBF{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 Hi}", u"Hi", "Arial"},
        {"white space first", " \r\n\t{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 Hi}", u"Hi", "Arial"},
    };
    // Each case must be recognised as RTF, loaded through LoadRichOrPlain, and report the expected
    // font at the start.
    for (const Case& c : cases) {
        EXPECT_TRUE(LooksLikeRtf(c.rtf)) << c.name;
        QTextDocument doc;
        LoadRichOrPlain(c.rtf, &doc);
        EXPECT_EQ(doc.toPlainText(), QString::fromUtf16(c.text)) << c.name;
        EXPECT_EQ(FontNameAtStart(doc), QString(c.fontAtStart)) << c.name;
    }
    // Something else before the group is not rich text.
    for (const QByteArray& plain : {QByteArray("x{\\rtf1 y}"), QByteArray("\xEF\xBB\xBFx{\\rtf1 y}")}) {
        EXPECT_FALSE(LooksLikeRtf(plain));
        QTextDocument doc;
        EXPECT_FALSE(ReadRtf(plain, &doc));
    }
}

TEST(Rtf, FontNamesInCodePagesAndUnicode) {
    std::unique_ptr<QTextDocument> doc(load("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}"
                                            "{\\f1\\fcharset0 \\u23435?\\u20307? Std;}{\\f2 Caf\\'e9 Sans;}}"
                                            "\\f0 a\\f1 b\\f2 c}"));
    EXPECT_EQ(lookAt(*doc, 0).family, QStringLiteral("\u5b8b\u4f53"));
    EXPECT_EQ(lookAt(*doc, 1).family, QStringLiteral("\u5b8b\u4f53 Std"));
    EXPECT_EQ(lookAt(*doc, 2).family, QStringLiteral("Caf\u00e9 Sans"));
}

TEST(Rtf, HostileInputLoadsWhatItCan) {
    // 200000 levels of nesting must still read back as just "deep".
    const QByteArray deep = "{\\rtf1 " + QByteArray(200000, '{') + "deep" + QByteArray(200000, '}') + "}";
    QByteArray manyRuns = "{\\rtf1 ";
    for (int i = 0; i < 5000; ++i) manyRuns += "\\b x\\b0 y";
    manyRuns += "}";
    QByteArray junk = "{\\rtf1 ok ";
    // Fills 4096 bytes with varied values after readable text.
    for (int i = 0; i < 4096; ++i) junk += char((i * 7919) & 0xFF);
    struct Case {
        const char* name;
        QByteArray rtf;
        QString startsWith;
        int length;  // -1: any
    } cases[] = {
        {"deep nesting is flattened", deep, "deep", 4},
        {"huge numbers are clamped", "{\\rtf1\\fs99999999999999999999 big\\uc0\\u99999999999999 x\\cf4294967296 y}",
         QStringLiteral("big\ufffdxy"), 6},
        {"truncated groups end with the data", "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0 cut off {\\b bold", "cut off bold", 12},
        {"binary data is skipped", "{\\rtf1 a\\bin5 }}}}}b}", "ab", 2},
        {"binary length past the end", "{\\rtf1 a\\bin999999999 xyz", "a", 1},
        {"negative binary length", "{\\rtf1 a\\bin-5 b}", "ab", 2},
        {"unknown words and destinations", "{\\rtf1 {\\*\\unknown skip me}\\foo\\bar12 keep{\\stylesheet{\\s1 H;}}{\\pict 0102}}",
         "keep", 4},
        {"broken escapes", "{\\rtf1 a\\'zz\\'4b\\'", "azzK", 4},
        {"extra closing braces end the document", "{\\rtf1 a}}}} b {", "a", 1},
        {"endless font and colour tables", "{\\rtf1{\\fonttbl" + QByteArray(50000, ';') + "}{\\colortbl" +
                                               QByteArray(50000, ';') + "}\\cf40000 t}", "t", 1},
        {"overlong control words", "{\\rtf1 \\" + QByteArray(10000, 'a') + " z}", "z", 1},
        {"many runs", manyRuns, "xy", 10000},
        {"binary junk", junk, "ok ", -1},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        EXPECT_TRUE(ReadRtf(c.rtf, &doc)) << c.name;
        const QString text = doc.toPlainText();
        EXPECT_TRUE(text.startsWith(c.startsWith)) << c.name << ": " << text.left(40).toStdString();
        if (c.length >= 0) EXPECT_EQ(text.size(), c.length) << c.name;
        // Whatever was read can be saved and read again.
        QTextDocument again;
        // Saving whatever the reader accepted and reading it again must give the same text.
        ReadRtf(WriteRtf(doc), &again);
        EXPECT_EQ(again.toPlainText(), text) << c.name;
    }
}

TEST(Rtf, PlainTextFallback) {
    struct Case {
        QByteArray data;
        QString text;
    } cases[] = {
        {"line1\r\nline2\rline3\nline4", "line1\nline2\nline3\nline4"},
        {"one\r\n\r\nthree\r\n", "one\n\nthree"},                           // a final break adds no line
        {"caf\xc3\xa9 \xe2\x82\xac", QStringLiteral("caf\u00e9 \u20ac")},  // UTF-8
        {"caf\xe9 \x80", QStringLiteral("caf\u00e9 \u20ac")},              // not UTF-8: Windows-1252
        {"{\\rt not rich", "{\\rt not rich"},
        {QByteArray("a\0b\x0c", 4), "ab"},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        LoadRichOrPlain(c.data, &doc);
        EXPECT_EQ(doc.toPlainText(), c.text) << c.data.toStdString();
    }
}

TEST(GreetingDocument, PlainTextHasCrLfBetweenLines) {
    QTextDocument doc;
    // \par\par makes an empty line, and \line is a break inside a paragraph. Both become CRLF, and
    // the final \par adds no trailing break.
    ReadRtf("{\\rtf1 Dear %Name%,\\par\\par see\\line you\\par}", &doc);
    EXPECT_EQ(GreetingPlainText(doc), QStringLiteral("Dear %Name%,\r\n\r\nsee\r\nyou"));
}

TEST(GreetingDocument, LiteralFileFallsBackToPlainTextAndSavesAtomically) {
    QTemporaryDir dir;
    const QString path = dir.filePath(LiteralFileName);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Hello %Name%\r\nsecond line\r\n");
    f.close();

    QTextDocument doc;
    ASSERT_TRUE(LoadGreetingFile(path, &doc));
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("Hello %Name%\nsecond line"));

    // The colour 0x0000FF reads back as "#ff0000": red is in the lowest byte.
    ApplyFontToDocument(&doc, GreetingFont{QStringLiteral("Courier New"), 14, true, false, false, false, 0x0000FFu});
    ASSERT_TRUE(SaveGreetingFile(path, doc));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(LooksLikeRtf(saved.readAll()));
    QTextDocument back;
    ASSERT_TRUE(LoadGreetingFile(path, &back));
    EXPECT_EQ(back.toPlainText(), doc.toPlainText());
    EXPECT_EQ(lookAt(back, 0), (Look{"Courier New", 14, true, false, false, false, "#ff0000"}));
    // Only LiteralFileName is left in the folder, so the save leaves no temporary file behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{LiteralFileName});  // no temporary left

    // Loading a missing file fails and empties back, even though back held the earlier load.
    EXPECT_FALSE(LoadGreetingFile(dir.filePath("missing.dat"), &back));
    EXPECT_TRUE(back.isEmpty());
    QFile huge(dir.filePath("huge.txt"));  // sparse: costs no disk
    // One byte over MaxGreetingFileSize is refused without filling the document, and the reason is
    // written to why.
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(MaxGreetingFileSize + 1));
    huge.close();
    QString why;
    EXPECT_FALSE(LoadGreetingFile(huge.fileName(), &back, &why));
    EXPECT_TRUE(back.isEmpty());
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(SaveGreetingFile(dir.filePath("no/such/folder/x.rtf"), doc));
}

TEST(GreetingDocument, CopyCarriesFormatting) {
    QTextDocument from, to;
    to.setPlainText("old text");
    QTextCursor c(&from);
    c.insertText("Hi ", fmt("DejaVu Serif", 16, true));
    c.insertText("there", fmt("DejaVu Sans", 10, false, true, false, false, Qt::red));
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    // The char format given to insertBlock is the only thing that gives the empty paragraph its
    // font size.
    c.insertBlock(centred, fmt("DejaVu Sans Mono", 20, true));  // an empty paragraph keeps its size
    CopyGreeting(from, &to);
    EXPECT_EQ(to.toPlainText(), "Hi there\n");
    EXPECT_EQ(lookAt(to, 0), (Look{"DejaVu Serif", 16, true}));
    EXPECT_EQ(lookAt(to, 3), (Look{"DejaVu Sans", 10, false, true, false, false, "#ff0000"}));
    // The target ends up with the same RTF bytes as the source; its old text is gone.
    EXPECT_EQ(WriteRtf(to), WriteRtf(from));
    // The copy is one step of the target's undo, which still holds what came before it.
    to.undo();
    EXPECT_EQ(to.toPlainText(), "old text");
}

TEST(GreetingDocument, TheFontAtTheStartComesBackFromTheSavedGreeting) {
    const GreetingFont fallback;  // Arial 9, the window-text colour
    const GreetingFont chosen{"DejaVu Serif", 16, true, false, true, false, 0x000080u};
    const struct {
        const char* what;
        QString text;
        bool applied;
        GreetingFont expected;
    } cases[] = {
        {"text in the chosen font", "Dear %Name%\nsee you", true, chosen},
        {"an empty greeting in the chosen font", "", true, chosen},
        {"text that was never given a font", "plain", false, fallback},
    };
    for (const auto& c : cases) {
        QTextDocument doc;
        doc.setDefaultFont(QFontOf(fallback));  // as the editor holds it
        doc.setPlainText(c.text);
        // Only the applied cases are given a font before the round trip through WriteRtf and
        // ReadRtf.
        if (c.applied) ApplyFontToDocument(&doc, chosen);
        QTextDocument back;
        ASSERT_TRUE(ReadRtf(WriteRtf(doc), &back)) << c.what;
        // FontAtStart returns the font carried at the start of the read greeting, or the fallback
        // when the greeting never had one, as the third case shows.
        EXPECT_EQ(FontAtStart(back, fallback), c.expected) << c.what;
    }
    QTextDocument plain;
    LoadRichOrPlain("not rich text", &plain);
    // Text loaded through the plain-text fallback carries no font, so FontAtStart returns whatever
    // fallback it is passed, here chosen.
    EXPECT_EQ(FontAtStart(plain, chosen), chosen);
}
