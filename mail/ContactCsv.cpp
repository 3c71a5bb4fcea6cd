/*
 * Reads a CSV export of contacts into ImportedContact records. The bytes are decoded to text, and
 * the separator comes from a leading Excel "sep=" line or from counting the header's commas and
 * semicolons. CsvRecords then reads quoted records one by one: the first names the columns, which
 * mapColumns turns into indexes for name parts, nickname and an ordered list of address columns.
 * Each later non-blank record becomes a contact, and reading stops at a record whose quoted field
 * never closes.
 */
#include "ContactCsv.h"

#include "ImportText.h"
#include "core/Ini.h"

#include <initializer_list>

namespace velmora {

namespace {

bool isLineEnd(QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); }

// Reads one record at a time from pos_, handling quoted fields and CR, LF or CR LF line ends.
class CsvRecords {
public:
    CsvRecords(const QString& text, qsizetype from, QChar separator) : text_(text), pos_(from), sep_(separator) {}

    // The next record; false at the end of the text. *closed is false when the text ended inside
    // a quoted field.
    bool Next(QStringList* fields, bool* closed) {
        // A text ending in a line break yields no empty extra record, because pos_ then already
        // equals the size.
        if (pos_ >= text_.size()) return false;
        fields->clear();
        QString field;
        bool inQuotes = false;
        const qsizetype n = text_.size();
        while (pos_ < n) {
            const QChar c = text_[pos_++];
            if (inQuotes) {
                if (c != QLatin1Char('"')) {
                    field += c;
                } else if (pos_ < n && text_[pos_] == QLatin1Char('"')) {
                    field += c;
                    ++pos_;
                } else {
                    // After the closing quote, further characters up to the separator are added
                    // unquoted, so "ab"c gives abc.
                    inQuotes = false;
                }
            } else if (c == QLatin1Char('"') && field.trimmed().isEmpty()) {
                field.clear();
                inQuotes = true;
            } else if (c == sep_) {
                fields->append(field);
                field.clear();
            } else if (isLineEnd(c)) {
                // Line breaks inside quotes never get here, so they stay part of the field.
                if (c == QLatin1Char('\r') && pos_ < n && text_[pos_] == QLatin1Char('\n')) ++pos_;
                break;
            } else {
                field += c;  // a quote inside an unquoted field is an ordinary character
            }
        }
        // The last field is always added, so "a,b," yields three fields, the last one empty.
        fields->append(field);
        *closed = !inQuotes;
        return true;
    }

private:
    // A reference: the text given to the constructor must outlive the reader.
    const QString& text_;
    qsizetype pos_;
    QChar sep_;
};

// The separator the header uses more, counted outside quotes; a comma when neither wins.
QChar detectSeparator(const QString& text, qsizetype from) {
    int commas = 0, semicolons = 0;
    bool inQuotes = false;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        // Separators inside quotes are not counted, and a line end inside quotes does not end the
        // header. Example: Name;"E-mail, Address";Nick counts 2 semicolons and 0 commas, giving
        // ';'.
        if (c == QLatin1Char('"')) inQuotes = !inQuotes;
        else if (inQuotes) continue;
        else if (isLineEnd(c)) break;
        else if (c == QLatin1Char(',')) ++commas;
        else if (c == QLatin1Char(';')) ++semicolons;
    }
    return semicolons > commas ? QLatin1Char(';') : QLatin1Char(',');
}

struct Columns {
    int name = -1, first = -1, middle = -1, last = -1, nick = -1;
    QList<int> emails;  // in the order they are tried
};

// Spacing and case do not matter: "  E-mail   Address " becomes "e-mail address".
QString headerKey(const QString& h) { return h.simplified().toLower(); }

// Names are tried in the order given; indexOf returns the first of duplicated headers.
int findColumn(const QStringList& keys, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const int i = int(keys.indexOf(QLatin1String(name)));
        if (i >= 0) return i;
    }
    return -1;
}

Columns mapColumns(const QStringList& header) {
    QStringList keys;
    for (const QString& h : header) keys.append(headerKey(h));
    Columns c;
    c.name = findColumn(keys, {"name", "display name", "full name"});
    c.first = findColumn(keys, {"first name", "given name", "first"});
    c.middle = findColumn(keys, {"middle name", "additional name", "middle"});
    c.last = findColumn(keys, {"last name", "family name", "surname", "last"});
    c.nick = findColumn(keys, {"nickname", "nick name"});
    // The main address columns of the common exports first, then any other address column
    // ("E-mail 2 Address", "Secondary Email", ...) in file order; never their type, label or
    // display-name columns.
    QList<bool> taken(keys.size(), false);
    for (const char* main : {"e-mail address", "e-mail 1 - value", "email", "e-mail", "email address", "primary email"}) {
        const int i = int(keys.indexOf(QLatin1String(main)));
        if (i < 0) continue;
        c.emails.append(i);
        taken[i] = true;
    }
    for (int i = 0; i < keys.size(); ++i) {
        const QString& k = keys[i];
        if (taken[i] || !k.contains(QLatin1String("mail"))) continue;
        bool other = false;
        // Example: "e-mail 2 address" is kept, while "e-mail display name" and "e-mail 1 - type"
        // are skipped.
        for (const char* word : {"type", "label", "display", "name"}) other = other || k.contains(QLatin1String(word));
        if (!other) c.emails.append(i);
    }
    return c;
}

QString fieldAt(const QStringList& fields, int column) {
    // A column of -1 or beyond a short row gives an empty string instead of failing.
    return column >= 0 && column < fields.size() ? CleanImportedText(fields[column]) : QString();
}

// The first valid address of the row's address columns, else the first given. A Google export
// puts several addresses in one field, separated by " ::: ".
QString chooseEmail(const QStringList& fields, const QList<int>& columns) {
    QString firstGiven;
    for (int column : columns) {
        // Addresses are tried column by column and part by part, and an invalid one is only kept
        // as a fallback.
        for (const QString& part : fieldAt(fields, column).split(QLatin1String(":::"))) {
            const QString address = CleanImportedText(part);
            if (address.isEmpty()) continue;
            if (IsEmailValid(address)) return address;
            if (firstGiven.isEmpty()) firstGiven = address;
        }
    }
    return firstGiven;
}

}  // namespace

ContactFileContents ReadContactCsv(const QByteArray& input) {
    ContactFileContents out;
    const QString text = DecodeSystemText(UnicodeBytes(input));
    // Empty or whitespace-only input returns no contacts and no error.
    if (text.trimmed().isEmpty()) return out;

    qsizetype start = 0;
    QChar separator;
    // Excel may begin its files with a line that names the separator.
    if (text.startsWith(QLatin1String("sep="), Qt::CaseInsensitive) && text.size() >= 5 &&
        (text.size() == 5 || isLineEnd(text[5]))) {
        separator = text[4];
        start = 5;
        while (start < text.size() && isLineEnd(text[start])) ++start;
    } else {
        separator = detectSeparator(text, 0);
    }

    CsvRecords records(text, start, separator);
    QStringList fields;
    bool closed = true;
    // A text with no header record returns no contacts and no error.
    if (!records.Next(&fields, &closed)) return out;
    const Columns columns = mapColumns(fields);
    if (columns.emails.isEmpty()) {
        out.error = QStringLiteral("Its first line names no e-mail column (such as \"E-mail Address\" or \"Email\").");
        return out;
    }
    while (records.Next(&fields, &closed)) {
        if (!closed) {
            // The unclosed record is counted once and reading stops; contacts read before it are
            // kept.
            ++out.damaged;
            break;
        }
        bool blank = true;
        for (const QString& f : fields) blank = blank && f.trimmed().isEmpty();
        if (blank) continue;

        ImportedContact c;
        c.Name = fieldAt(fields, columns.name);
        // With no full-name column value, first, middle and last are joined with spaces and
        // cleaned again.
        if (c.Name.isEmpty()) {
            c.Name = CleanImportedText(QStringList{fieldAt(fields, columns.first), fieldAt(fields, columns.middle),
                                                   fieldAt(fields, columns.last)}
                                           .join(QLatin1Char(' ')));
        }
        c.NickName = fieldAt(fields, columns.nick);
        c.Email = chooseEmail(fields, columns.emails);
        // A row whose address columns are all empty is still added, with an empty Email.
        out.contacts.append(c);
    }
    return out;
}

}  // namespace velmora
