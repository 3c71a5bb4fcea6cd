#pragma once
// The conversions a web card is made of, each turning card data into something a page can carry
// without letting it become markup, style or script.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>

namespace velmora {

// Pictures are carried at most this large; a larger one is reduced to fit with our renderer.
constexpr int WebPictureMaxWidth = 1920;
constexpr int WebPictureMaxHeight = 1080;
constexpr int WebPictureQuality = 90;

struct WebPicture {
    QByteArray bytes;
    QByteArray mime;        // "image/jpeg" or "image/gif"
    int32_t width = 0;      // as carried
    int32_t height = 0;
    bool reencoded = false; // false: the file's own bytes
};

// Picture files larger than this are refused unread (a card must stay far below it anyway).
constexpr qint64 MaxPictureFileBytes = qint64(512) * 1024 * 1024;

// A JPEG or GIF within the bounds, and any animated GIF, is carried as it is; everything else is
// rendered to fit the bounds and encoded as JPEG. The type is the file name's (PictureTypeOf).
std::optional<WebPicture> PrepareWebPicture(const QString& path, QString* error = nullptr);
std::optional<WebPicture> PrepareWebPicture(const QByteArray& bytes, const QString& type);

// A CSS font-family list: the face as a quoted CSS string, then look-alikes and a generic family.
QString CssFontFamily(const QString& faceName);
// "#rrggbb" for 0x00BBGGRR; a system colour (top byte 0xFF) by the classic desktop scheme.
QString CssColor(uint32_t color);
// Relative luminance of the colour as CssColor gives it, 0 (black) to 1 (white).
double ColorLuminance(uint32_t color);
// The address a link line may open: http, https or mailto, else empty. A bare host
// ("www.example.org") is taken as https.
QString SafeLinkHref(const QString& linkText);
// JSON that can stand inside a <script> element: every "<", ">" and "&" escaped.
QByteArray ScriptSafeJson(const QJsonObject& object);
// Text for an HTML text node or a quoted attribute value.
QByteArray HtmlEscape(const QString& text);
// "'sha256-...'" for a CSP source list.
QByteArray CspHash(const QByteArray& inlineText);

}  // namespace velmora
