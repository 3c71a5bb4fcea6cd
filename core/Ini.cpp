#include "Ini.h"

#include "FileWrite.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <climits>
#include <unistd.h>

namespace velmora {

namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QStringView trimBlanks(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.mid(b, e - b);
}

QString foldName(const QString& name) { return name.toCaseFolded(); }

QString oneLine(QString value) {
    for (QChar& c : value)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) c = QLatin1Char(' ');
    return value;
}

}  // namespace

QString DecodeSystemText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError()) return QString::fromLatin1(bytes);
    return text;
}

QByteArray EncodeSystemText(const QString& text) { return text.toUtf8(); }

namespace {

QString keptKey(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

// What this run has learnt about files by their absolute paths: those refused at load, and why
// the last save of each that failed did.
struct FileNotes {
    QMutex lock;
    QHash<QString, ReadStatus> files;
    QHash<QString, QString> saveFailures;
};

FileNotes& keptFiles() {
    static FileNotes notes;
    return notes;
}

}  // namespace

bool ReadProfileFile(const QString& path, qint64 cap, QByteArray* bytes, ReadStatus* status) {
    FileReadResult r = ReadWholeFile(path, cap);
    if (status) *status = r.status;
    if (r.status == ReadStatus::TooLarge || r.status == ReadStatus::NotRegular) {
        FileNotes& kept = keptFiles();
        QMutexLocker locker(&kept.lock);
        kept.files.insert(keptKey(path), r.status);
    }
    *bytes = std::move(r.bytes);
    return r.ok();
}

bool ReadSmallFile(const QString& path, QByteArray* bytes, ReadStatus* status) {
    return ReadProfileFile(path, MaxProfileFileSize, bytes, status);
}

bool IsKeptUnchanged(const QString& path, ReadStatus* why) {
    FileNotes& kept = keptFiles();
    QMutexLocker locker(&kept.lock);
    const auto it = kept.files.constFind(keptKey(path));
    if (it == kept.files.cend()) return false;
    if (why) *why = *it;
    return true;
}

namespace {

void noteSave(const QString& path, const QString& reason) {
    FileNotes& notes = keptFiles();
    QMutexLocker locker(&notes.lock);
    if (reason.isEmpty())
        notes.saveFailures.remove(keptKey(path));
    else
        notes.saveFailures.insert(keptKey(path), reason);
}

}  // namespace

bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    auto fail = [&](const QString& why) {
        noteSave(path, why);
        if (error) *error = why;
        return false;
    };
    ReadStatus why = ReadStatus::Ok;
    if (IsKeptUnchanged(path, &why))
        return fail(QStringLiteral("It was not loaded at start (%1), so it was left as it was.")
                        .arg(ReadStatusText(why).chopped(1).toLower()));
    // Written straight to the descriptor and forced to disk before the rename: a buffered write
    // whose late failure nobody saw would put an empty or cut file in the old one's place.
    ReplacementFile file(path, QStringLiteral(".") + QFileInfo(path).fileName() + QLatin1Char('.'), QStringLiteral(".tmp"));
    if (!file.isOpen() || !file.write(bytes) || !file.commit(0600, true)) return fail(file.errorString());
    noteSave(path, {});
    return true;
}

QString SaveFailureReason(const QString& path) {
    FileNotes& notes = keptFiles();
    QMutexLocker locker(&notes.lock);
    return notes.saveFailures.value(keptKey(path));
}

int RemoveStaleSaveFiles(const QString& folder, const QStringList& names, qint64 minAgeSeconds) {
    QStringList alternatives;
    for (const QString& name : names) alternatives << QRegularExpression::escape(name);
    // This writer's names, and those of the writer before it (eight hexadecimal digits).
    const QRegularExpression ours(QStringLiteral("^\\.(%1)\\.([A-Za-z0-9]{6}|[0-9a-f]{8})\\.tmp$").arg(alternatives.join(QLatin1Char('|'))));
    const qint64 before = QDateTime::currentSecsSinceEpoch() - minAgeSeconds;
    int removed = 0;
    const QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!ours.match(info.fileName()).hasMatch()) continue;
        if (info.isSymLink() || !info.isFile() || info.ownerId() != ::geteuid()) continue;
        if (info.lastModified().toSecsSinceEpoch() > before) continue;
        if (QFile::remove(info.filePath())) ++removed;
    }
    return removed;
}

bool IniFile::Load(const QString& path, ReadStatus* status) {
    Clear();
    QByteArray bytes;
    if (!ReadSmallFile(path, &bytes, status)) return false;
    Parse(bytes);
    return true;
}

void IniFile::Parse(const QByteArray& bytes) {
    Clear();
    const QString text = DecodeSystemText(bytes);
    const QStringView all(text);
    Section* current = nullptr;
    qsizetype pos = 0;
    const qsizetype n = all.size();
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && all[end] != QLatin1Char('\r') && all[end] != QLatin1Char('\n')) ++end;
        const QStringView line = trimBlanks(all.mid(pos, end - pos));
        pos = end;
        if (pos < n && all[pos] == QLatin1Char('\r')) ++pos;
        if (pos < n && all[pos] == QLatin1Char('\n')) ++pos;

        if (line.isEmpty() || line.front() == QLatin1Char(';')) continue;
        if (line.front() == QLatin1Char('[')) {
            QStringView name = line.mid(1);
            const qsizetype close = name.indexOf(QLatin1Char(']'));
            if (close >= 0) name = name.left(close);
            sections_.append(Section{trimBlanks(name).toString(), {}});
            current = &sections_.last();
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || current == nullptr) continue;  // no key, or a key outside any section
        const QStringView key = trimBlanks(line.left(eq));
        if (key.isEmpty()) continue;
        current->entries.append(Entry{key.toString(), trimBlanks(line.mid(eq + 1)).toString()});
    }
    rebuildIndex();
}

void IniFile::rebuildIndex() {
    index_.clear();
    // Walked backwards so that the first of equal names is the one that stays.
    for (qsizetype i = sections_.size() - 1; i >= 0; --i) index_.insert(foldName(sections_[i].name), i);
}

bool IniFile::Save(const QString& path) const { return WriteFileAtomically(path, ToBytes()); }

QByteArray IniFile::ToBytes() const {
    QString text;
    for (const Section& s : sections_) {
        text += QLatin1Char('[') + s.name + QLatin1String("]\r\n");
        for (const Entry& e : s.entries) text += e.key + QLatin1Char('=') + e.value + QLatin1String("\r\n");
    }
    return EncodeSystemText(text);
}

const IniFile::Section* IniFile::findSection(const QString& name) const {
    const auto it = index_.constFind(foldName(name));
    return it == index_.cend() ? nullptr : &sections_[*it];
}

IniFile::Section& IniFile::sectionForWrite(const QString& name) {
    const auto it = index_.constFind(foldName(name));
    if (it != index_.cend()) return sections_[*it];
    sections_.append(Section{oneLine(name), {}});
    index_.insert(foldName(name), sections_.size() - 1);
    return sections_.last();
}

bool IniFile::SectionExists(const QString& section) const { return findSection(section) != nullptr; }

QStringList IniFile::Sections() const {
    QStringList names;
    for (qsizetype i = 0; i < sections_.size(); ++i)
        if (index_.value(foldName(sections_[i].name), -1) == i) names.append(sections_[i].name);
    return names;
}

QStringList IniFile::Keys(const QString& section) const {
    QStringList keys;
    if (const Section* s = findSection(section)) {
        QSet<QString> seen;
        for (const Entry& e : s->entries) {
            const QString folded = foldName(e.key);
            if (seen.contains(folded)) continue;
            seen.insert(folded);
            keys.append(e.key);
        }
    }
    return keys;
}

bool IniFile::KeyExists(const QString& section, const QString& key) const {
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            if (e.key.compare(key, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
    if (const Section* s = findSection(section))
        for (const Entry& e : s->entries)
            if (e.key.compare(key, Qt::CaseInsensitive) == 0) return e.value;
    return defaultValue;
}

bool IniFile::ParseInteger(const QString& text, int* value) {
    const QStringView s = trimBlanks(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) negative = s[i++] == QLatin1Char('-');
    if (i == s.size()) return false;
    qint64 v = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9') return false;
        v = v * 10 + (c - u'0');
        if (v > qint64(INT_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    *value = int(v);
    return true;
}

int IniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    int v = 0;
    return ParseInteger(ReadString(section, key), &v) ? v : defaultValue;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Section& s = sectionForWrite(section);
    const QString v = oneLine(value);
    for (Entry& e : s.entries) {
        if (e.key.compare(key, Qt::CaseInsensitive) == 0) {
            e.value = v;
            return;
        }
    }
    s.entries.append(Entry{oneLine(key), v});
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::EraseSection(const QString& section) {
    const QString folded = foldName(section);
    sections_.removeIf([&](const Section& s) { return foldName(s.name) == folded; });
    rebuildIndex();
}

void IniFile::Clear() {
    sections_.clear();
    index_.clear();
}

}  // namespace velmora
