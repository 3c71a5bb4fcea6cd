#include "VCard.h"

#include "ImportText.h"
#include "core/Ini.h"

#include <QStringDecoder>

#include <algorithm>
#include <climits>

namespace velmora {

namespace {

bool isBlankByte(char c) { return c == ' ' || c == '\t'; }

bool sameNoCase(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

bool containsNoCase(QByteArrayView s, QByteArrayView what) {
    for (qsizetype i = 0; i + what.size() <= s.size(); ++i)
        if (sameNoCase(s.sliced(i, what.size()), what)) return true;
    return false;
}

bool startsNoCase(QByteArrayView s, QByteArrayView prefix) {
    return s.size() >= prefix.size() && sameNoCase(s.first(prefix.size()), prefix);
}

// The position of c outside double quotes (parameter values may be quoted and hold ":" or ";").
qsizetype findUnquoted(QByteArrayView s, char c, qsizetype from = 0) {
    bool quoted = false;
    for (qsizetype i = from; i < s.size(); ++i) {
        if (s[i] == '"') quoted = !quoted;
        else if (s[i] == c && !quoted) return i;
    }
    return -1;
}

struct Param {
    QByteArray name;   // upper case
    QByteArray value;  // quotes removed; may be a comma-separated list
};

struct Property {
    QByteArray name;  // upper case, without its group ("item1.EMAIL" is "EMAIL")
    QList<Param> params;
    QByteArrayView value;
};

bool parseProperty(QByteArrayView line, Property* p) {
    const qsizetype colon = findUnquoted(line, ':');
    if (colon < 0) return false;
    p->value = line.sliced(colon + 1);
    const QByteArrayView head = line.first(colon);
    qsizetype start = 0;
    bool first = true;
    while (start <= head.size()) {
        qsizetype end = findUnquoted(head, ';', start);
        if (end < 0) end = head.size();
        const QByteArrayView part = head.sliced(start, end - start).trimmed();
        start = end + 1;
        if (first) {
            first = false;
            p->name = part.sliced(part.lastIndexOf('.') + 1).toByteArray().toUpper();
            continue;
        }
        if (part.isEmpty()) continue;
        const qsizetype eq = part.indexOf('=');
        if (eq < 0) {
            // vCard 2.1 lets a parameter stand alone: "EMAIL;INTERNET;PREF:", "N;QUOTED-PRINTABLE:".
            const QByteArray bare = part.toByteArray().toUpper();
            const bool encoding = bare == "QUOTED-PRINTABLE" || bare == "BASE64" || bare == "8BIT" || bare == "7BIT";
            p->params.append({encoding ? QByteArray("ENCODING") : QByteArray("TYPE"), bare});
            continue;
        }
        QByteArrayView value = part.sliced(eq + 1).trimmed();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.sliced(1, value.size() - 2);
        p->params.append({part.first(eq).trimmed().toByteArray().toUpper(), value.toByteArray()});
    }
    return true;
}

QByteArray paramValue(const Property& p, QByteArrayView name) {
    for (const Param& param : p.params)
        if (param.name == name) return param.value;
    return {};
}

// Whether any parameter called name lists value ("TYPE=INTERNET,PREF", "TYPE=pref").
bool paramListsValue(const Property& p, QByteArrayView name, QByteArrayView value) {
    for (const Param& param : p.params) {
        if (param.name != name) continue;
        for (const QByteArray& item : param.value.split(','))
            if (sameNoCase(item.trimmed(), value)) return true;
    }
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

QByteArray decodeQuotedPrintable(QByteArrayView v) {
    QByteArray out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v[i] != '=') {
            out += v[i];
            continue;
        }
        if (i + 2 < v.size() && hexValue(v[i + 1]) >= 0 && hexValue(v[i + 2]) >= 0) {
            out += char(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2]));
            i += 2;
        } else if (i + 1 == v.size()) {
            // A soft line break whose next line never came.
        } else {
            out += '=';  // not an escape: kept as written
        }
    }
    return out;
}

// The text of a value: transfer encoding undone, then read in its CHARSET. Without one (or with
// one we do not know) it is UTF-8, or Latin-1 where it is not valid UTF-8. A file that was
// UTF-16 has been turned into UTF-8 already, so its CHARSET parameters no longer apply to
// values that were not encoded.
QString decodeValue(const Property& p, bool transcoded) {
    const QByteArray encoding = paramValue(p, "ENCODING").toUpper();
    QByteArray bytes;
    bool encoded = true;
    if (encoding == "QUOTED-PRINTABLE") {
        bytes = decodeQuotedPrintable(p.value);
    } else if (encoding == "B" || encoding == "BASE64") {
        bytes = QByteArray::fromBase64(p.value.toByteArray());
    } else {
        bytes = p.value.toByteArray();
        encoded = false;
    }
    const QByteArray charset = paramValue(p, "CHARSET");
    if (!charset.isEmpty() && (encoded || !transcoded)) {
        QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
        if (decoder.isValid()) {
            QString text = decoder.decode(bytes);
            if (!decoder.hasError()) return text;
        }
    }
    return DecodeSystemText(bytes);
}

// A structured value: components split at unescaped ";", each a list split at unescaped ",",
// with the escapes "\\", "\;", "\,", "\n" resolved.
QList<QStringList> splitStructured(const QString& text) {
    QList<QStringList> components{QStringList{QString()}};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[++i];
            components.last().last() += (next == QLatin1Char('n') || next == QLatin1Char('N')) ? QChar(QLatin1Char('\n')) : next;
        } else if (c == QLatin1Char(';')) {
            components.append(QStringList{QString()});
        } else if (c == QLatin1Char(',')) {
            components.last().append(QString());
        } else {
            components.last().last() += c;
        }
    }
    return components;
}

// A single text value: escapes resolved, unescaped separators kept as written (vCard 2.1
// writers do not escape them).
QString unescapeText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            const QChar next = text[++i];
            out += (next == QLatin1Char('n') || next == QLatin1Char('N')) ? QChar(QLatin1Char('\n')) : next;
        } else {
            out += text[i];
        }
    }
    return out;
}

QString nameFromN(const QString& value) {
    const QList<QStringList> c = splitStructured(value);
    // Family; Given; Additional; Prefix; Suffix, read in the order people write a name.
    QStringList parts;
    for (int index : {3, 1, 2, 0, 4})
        if (index < c.size()) parts.append(c[index].join(QLatin1Char(' ')));
    return CleanImportedText(parts.join(QLatin1Char(' ')));
}

struct EmailCandidate {
    QString address;
    int rank;  // lower is preferred; INT_MAX when not marked preferred
};

// The preferred address: a PREF number (4.0) or a "pref" type (2.1, 3.0) marks it. Among equals
// the first in the card comes first; the first valid one wins, else the first of all.
QString chooseEmail(QList<EmailCandidate> candidates) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const EmailCandidate& a, const EmailCandidate& b) { return a.rank < b.rank; });
    for (const EmailCandidate& c : candidates)
        if (IsEmailValid(c.address)) return c.address;
    for (const EmailCandidate& c : candidates)
        if (!c.address.isEmpty()) return c.address;
    return {};
}

// The property name of a line, without group and parameters ("item1.AGENT;VALUE=uri" is AGENT).
QByteArrayView propertyName(QByteArrayView line) {
    qsizetype end = 0;
    while (end < line.size() && line[end] != ':' && line[end] != ';') ++end;
    const QByteArrayView name = line.first(end);
    return name.sliced(name.lastIndexOf('.') + 1);
}

ImportedContact readCard(const QList<QByteArrayView>& lines, bool transcoded) {
    bool version21 = false;
    for (QByteArrayView line : lines)
        if (startsNoCase(line, "VERSION:")) version21 = line.sliced(8).trimmed() == "2.1";

    // Logical lines. vCard 3.0 and 4.0 fold by a line break and one blank that is not part of
    // the value; 2.1 folds where a blank already was and keeps it. A QUOTED-PRINTABLE value
    // that ends in "=" goes on at the start of the next line.
    QList<QByteArray> logical;
    bool quotedPrintable = false;
    for (QByteArrayView line : lines) {
        if (!logical.isEmpty()) {
            QByteArray& current = logical.last();
            if (quotedPrintable && current.endsWith('=')) {
                current.chop(1);
                current += line;
                continue;
            }
            if (!line.isEmpty() && isBlankByte(line.front())) {
                current += version21 ? line : line.sliced(1);
                continue;
            }
        }
        logical.append(line.toByteArray());
        const qsizetype colon = findUnquoted(line, ':');
        quotedPrintable = colon > 0 && containsNoCase(line.first(colon), "QUOTED-PRINTABLE");
    }

    QString fn, n, nick;
    QList<EmailCandidate> emails;
    for (const QByteArray& line : logical) {
        // Most lines of an address book are telephones, addresses and photos: passed over unparsed.
        const QByteArrayView name = propertyName(line);
        if (!sameNoCase(name, "FN") && !sameNoCase(name, "N") && !sameNoCase(name, "NICKNAME") && !sameNoCase(name, "EMAIL"))
            continue;
        Property p;
        if (!parseProperty(line, &p)) continue;
        if (p.name == "FN") {
            if (fn.isEmpty()) fn = CleanImportedText(unescapeText(decodeValue(p, transcoded)));
        } else if (p.name == "N") {
            if (n.isEmpty()) n = nameFromN(decodeValue(p, transcoded));
        } else if (p.name == "NICKNAME") {
            if (nick.isEmpty()) {
                const QList<QStringList> values = splitStructured(decodeValue(p, transcoded));
                for (const QString& value : values.first()) {
                    nick = CleanImportedText(value);
                    if (!nick.isEmpty()) break;
                }
            }
        } else if (p.name == "EMAIL") {
            QString address = CleanImportedText(unescapeText(decodeValue(p, transcoded)));
            if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive)) address = address.mid(7).trimmed();
            bool numbered = false;
            int rank = paramValue(p, "PREF").toInt(&numbered);
            if (!numbered) rank = paramListsValue(p, "TYPE", "PREF") ? 1 : INT_MAX;
            emails.append({address, rank});
        }
    }
    return ImportedContact{fn.isEmpty() ? n : fn, nick, chooseEmail(emails)};
}


}  // namespace

ContactFileContents ReadVCards(const QByteArray& input) {
    ContactFileContents out;
    bool transcoded = false;
    const QByteArray bytes = UnicodeBytes(input, &transcoded);
    const QList<QByteArrayView> lines = SplitPhysicalLines(bytes);

    bool anyCard = false;
    int depth = 0;  // 0 outside a card, 1 in a card, more inside a 2.1 AGENT's embedded card
    bool agentWaits = false;
    QList<QByteArrayView> card;
    for (QByteArrayView line : lines) {
        const QByteArrayView t = line.trimmed();
        const bool begin = sameNoCase(t, "BEGIN:VCARD");
        const bool end = sameNoCase(t, "END:VCARD");
        if (depth == 0) {
            if (begin) {
                anyCard = true;
                depth = 1;
                card.clear();
            }
            continue;
        }
        if (begin) {
            if (agentWaits) {
                ++depth;
            } else {
                // The card before never ended: a file pieced together from a cut one.
                ++out.damaged;
                card.clear();
            }
            agentWaits = false;
            continue;
        }
        if (end) {
            if (--depth == 0) out.contacts.append(readCard(card, transcoded));
            continue;
        }
        if (depth > 1) continue;
        agentWaits = sameNoCase(propertyName(t), "AGENT") && t.endsWith(':');
        card.append(line);
    }
    if (depth > 0) ++out.damaged;
    if (!anyCard && !bytes.trimmed().isEmpty()) out.error = QStringLiteral("The file holds no vCard.");
    return out;
}

}  // namespace velmora
