#pragma once
// One mail as the bytes that go after SMTP's DATA: headers, a plain-text part and the files
// attached under their bare names. Texts that reach a header (subject, addresses, file names)
// never carry a line break into it, so a contact's name or a subject cannot add headers.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace velmora {

// Files bigger than this are not attached; the mail fails instead of exhausting memory.
constexpr qint64 MaxAttachmentSize = 256LL * 1024 * 1024;

struct MimeMessageInput {
    QString from;
    QStringList to;
    QString subject;
    QString body;  // lines ended by CR LF, LF or CR; sent with CR LF
    QStringList attachments;  // full paths, attached in this order
};

// What differs between two builds of the same mail; fixed so that a build can be repeated.
struct MimeMessageStamp {
    QDateTime date;
    QString messageId;  // without the angle brackets
    QString boundary;
};

MimeMessageStamp NewMimeMessageStamp(const QString& from);

// The whole message; false with *error when an address cannot be used or a file cannot be read.
bool BuildMimeMessage(const MimeMessageInput& input, const MimeMessageStamp& stamp, QByteArray* out, QString* error);

// The Content-Type of an attached file: "text/html; charset=UTF-8" for a web page (.html,
// .htm), "application/octet-stream" for anything else.
QByteArray ContentTypeOf(const QString& path);

// Leading and trailing blanks and control characters removed.
QString TrimBlanksAndControls(const QString& text);
// A text naming several addresses separated by commas: each trimmed, empty ones dropped.
QStringList SplitAddresses(const QString& text);
// An address that can go into an envelope and a header as it is: printable ASCII without
// blanks, angle brackets, quotes, commas or semicolons, with an "@" that is neither first nor last.
bool IsUsableMailAddress(const QString& address);

// A header's text on one line: every control character, line breaks included, becomes a blank;
// non-ASCII text is written as RFC 2047 encoded words.
QByteArray EncodeHeaderText(const QString& text, int headerNameLength);
// RFC 5322 date, e.g. "Tue, 02 Jan 2024 13:04:05 +0100".
QByteArray MailDate(const QDateTime& when);
// Base64 in lines of 76 characters, each ended by CR LF.
QByteArray Base64Lines(const QByteArray& data);

}  // namespace velmora
