#include "WebCardParts.h"

#include "core/FileRead.h"
#include "pictures/Picture.h"
#include "pictures/Render.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <iterator>

namespace velmora {

namespace {


bool setError(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

bool hasMagic(const QByteArray& bytes, const QString& type) {
    if (type == QLatin1String("GIF")) return bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a");
    return bytes.startsWith("\xFF\xD8\xFF");
}

}  // namespace

std::optional<WebPicture> PrepareWebPicture(const QString& path, QString* error) {
    if (path.isEmpty()) {
        setError(error, QStringLiteral("No picture was chosen."));
        return std::nullopt;
    }
    FileReadResult file = ReadWholeFile(path, MaxPictureFileBytes);
    if (!file.ok()) {
        setError(error, QStringLiteral("The picture \"%1\" cannot be read.").arg(path));
        return std::nullopt;
    }
    auto picture = PrepareWebPicture(file.bytes, PictureTypeOf(path));
    if (!picture) setError(error, QStringLiteral("The picture \"%1\" cannot be decoded.").arg(path));
    return picture;
}

std::optional<WebPicture> PrepareWebPicture(const QByteArray& bytes, const QString& type) {
    if (bytes.isEmpty() || type.isEmpty()) return std::nullopt;
    const bool jpeg = type == QLatin1String("JPG") || type == QLatin1String("JPE") || type == QLatin1String("JPEG");
    const bool gif = type == QLatin1String("GIF");

    PictureBitmap fitted;
    GifAnimation frames;
    const RenderResult r = RenderPreview(PictureSource::memory(bytes.constData(), size_t(bytes.size())), type, fitted,
                                         gif ? &frames : nullptr, White, WebPictureMaxWidth, WebPictureMaxHeight, false);
    if (!r.ok || fitted.empty()) return std::nullopt;
    const bool withinBounds = fitted.width == r.width && fitted.height == r.height;
    const bool animated = gif && frames.frames.size() > 1;
    frames.clear();

    // The bytes are labelled by what they are, so a file named like a JPEG that holds something
    // else is converted rather than carried under a wrong type.
    if ((jpeg || gif) && (withinBounds || animated) && hasMagic(bytes, gif ? QStringLiteral("GIF") : QStringLiteral("JPG"))) {
        WebPicture kept;
        kept.bytes = bytes;
        kept.mime = gif ? "image/gif" : "image/jpeg";
        kept.width = r.width;
        kept.height = r.height;
        return kept;
    }

    // Our JPEG encoder writes files; a private folder of our own holds the one it writes here.
    QTemporaryDir scratch;
    const QString jpegPath = scratch.filePath(QStringLiteral("picture.jpg"));
    if (!scratch.isValid() || !EncodeJpeg(fitted, jpegPath, WebPictureQuality)) return std::nullopt;
    FileReadResult encoded = ReadWholeFile(jpegPath, MaxPictureFileBytes);
    if (!encoded.ok()) return std::nullopt;
    WebPicture converted;
    converted.bytes = std::move(encoded.bytes);
    converted.mime = "image/jpeg";
    converted.width = fitted.width;
    converted.height = fitted.height;
    converted.reencoded = true;
    return converted;
}

QString CssFontFamily(const QString& faceName) {
    QString face;
    for (const QChar c : faceName.trimmed()) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) continue;
        if (c == QLatin1Char('\\') || c == QLatin1Char('"')) face += QLatin1Char('\\');
        face += c;
    }
    const QString f = face.toLower();
    auto any = [&f](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (f.contains(QString::fromUtf8(w))) return true;
        return false;
    };
    QString fallback;
    if (any({"courier", "mono", "consol", "console", "typewriter", "fixed", "terminal"}))
        fallback = QStringLiteral("\"Courier New\", \"Liberation Mono\", \"DejaVu Sans Mono\", Menlo, Consolas, monospace");
    else if (any({"comic", "script", "brush", "hand", "chalk", "marker"}))
        fallback = QStringLiteral("\"Comic Sans MS\", \"Comic Neue\", \"Chalkboard SE\", cursive");
    else if (!f.contains(QLatin1String("sans")) &&
             any({"times", "serif", "georgia", "garamond", "roman", "palatino", "book", "cambria", "baskerville",
                  "simsun", "song", "ming", "\u5b8b"}))
        fallback = QStringLiteral("\"Times New Roman\", \"Liberation Serif\", \"DejaVu Serif\", Georgia, serif");
    else
        fallback = QStringLiteral("Arial, \"Helvetica Neue\", Helvetica, \"Liberation Sans\", \"DejaVu Sans\", Roboto, sans-serif");
    if (face.isEmpty()) return fallback;
    return QLatin1Char('"') + face + QStringLiteral("\", ") + fallback;
}

namespace {

// The classic desktop scheme's system colours as 0xRRGGBB, by index.
uint32_t systemColorRgb(uint32_t index) {
    static const uint32_t scheme[] = {
        0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,  // 0-7
        0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0,  // 8-15
        0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,  // 16-23
        0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2, 0x3399FF, 0xF0F0F0,            // 24-30
    };
    return index < std::size(scheme) ? scheme[index] : 0x000000;
}

uint32_t rgbOf(uint32_t color) {
    if ((color >> 24) == 0xFF) return systemColorRgb(color & 0xFF);
    return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

}  // namespace

QString CssColor(uint32_t color) {
    return QStringLiteral("#%1").arg(rgbOf(color), 6, 16, QLatin1Char('0'));
}

double ColorLuminance(uint32_t color) {
    const uint32_t rgb = rgbOf(color);
    auto linear = [](uint32_t v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(rgb >> 16 & 0xFF) + 0.7152 * linear(rgb >> 8 & 0xFF) + 0.0722 * linear(rgb & 0xFF);
}

QString SafeLinkHref(const QString& linkText) {
    const QString t = linkText.trimmed();
    if (t.isEmpty()) return {};
    // Browsers drop tabs and line breaks inside an address, which could turn a harmless-looking
    // text into another scheme; such a text is never a link.
    for (const QChar c : t)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return {};
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    static const QRegularExpression bareHost(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)*"
                       "\\.[A-Za-z]{2,}(?::[0-9]{1,5})?(?:[/?#]\\S*)?$"));
    static const QRegularExpression bareMail(QStringLiteral("^[^\\s@/:]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}$"));
    const auto m = scheme.match(t);
    QString name = m.hasMatch() ? m.captured(1).toLower() : QString();
    QString text = t;
    const bool allowed = name == QLatin1String("http") || name == QLatin1String("https") || name == QLatin1String("mailto");
    if (!allowed) {
        // "example.org:8080/" looks like a scheme to the pattern above; a bare host or address
        // is what the sender meant.
        if (bareMail.match(t).hasMatch()) {
            text = QStringLiteral("mailto:") + t;
            name = QStringLiteral("mailto");
        } else if (bareHost.match(t).hasMatch()) {
            text = QStringLiteral("https://") + t;
            name = QStringLiteral("https");
        } else {
            return {};
        }
    }
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().toLower() != name) return {};
    if (name != QLatin1String("mailto") && url.host().isEmpty()) return {};
    if (name == QLatin1String("mailto") && url.path().isEmpty()) return {};
    return QString::fromLatin1(url.toEncoded(QUrl::FullyEncoded));
}

QByteArray ScriptSafeJson(const QJsonObject& object) {
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray out;
    out.reserve(json.size() + json.size() / 16);
    // These bytes occur in JSON only inside strings, where an escape means the same character.
    for (const char c : json) {
        switch (c) {
        case '<': out.append("\\u003c"); break;
        case '>': out.append("\\u003e"); break;
        case '&': out.append("\\u0026"); break;
        default: out.append(c);
        }
    }
    return out;
}

QByteArray HtmlEscape(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\'': out.append("&#39;"); break;
        default: out.append(c);
        }
    }
    return out;
}

QByteArray CspHash(const QByteArray& inlineText) {
    return "'sha256-" + QCryptographicHash::hash(inlineText, QCryptographicHash::Sha256).toBase64() + "'";
}

}  // namespace velmora
