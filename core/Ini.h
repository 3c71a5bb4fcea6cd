#pragma once
// Sectioned profile files ("Velmora.ini", "Contact.ini") with the classic profile rules:
// "[Section]" lines, "key=value" lines, no escaping and no quoting. Section and key names are
// compared without regard to case; when a name occurs twice the first one wins. Blanks and tabs
// around names and values are not part of them. Lines end at CR, LF or CR LF; lines that are
// neither a section nor a key (comments starting with ";", junk) are skipped.

#include "FileRead.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

// Profile and saved-text files bigger than this are not read at all, so that a damaged or
// hostile file cannot exhaust memory.
constexpr qint64 MaxProfileFileSize = 8 * 1024 * 1024;

// Text of the system code page: UTF-8 here. Files from elsewhere that are not valid UTF-8 are
// taken as Latin-1, so that no byte is lost as a replacement character.
QString DecodeSystemText(const QByteArray& bytes);
QByteArray EncodeSystemText(const QString& text);

// Reads a profile or saved-text file whole when it is a regular file of at most cap bytes; true
// only then. A file that is there but refused (over the cap, or a pipe, device or folder) is
// kept unchanged for the rest of the run: WriteFileAtomically will not replace it, so saving
// what could not be loaded never destroys the user's file.
bool ReadProfileFile(const QString& path, qint64 cap, QByteArray* bytes, ReadStatus* status = nullptr);
// ReadProfileFile with the cap MaxProfileFileSize.
bool ReadSmallFile(const QString& path, QByteArray* bytes, ReadStatus* status = nullptr);
// True when path was refused by ReadProfileFile in this run; why says how.
bool IsKeptUnchanged(const QString& path, ReadStatus* why = nullptr);
// Replaces path with bytes atomically, for the side files that hold the user's data: a fresh
// owner-only file beside it ("." + name + "." + six characters + ".tmp"), written whole and
// forced to disk, then renamed over it. The old file stays whole when anything fails, a full
// disk included. A kept file is not replaced (false). error, and SaveFailureReason later, say
// why a save failed.
bool WriteFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
// Why the last WriteFileAtomically of path in this run failed; empty when it did not.
QString SaveFailureReason(const QString& path);
// Removes the temporary files that saves of the named files, killed half-way, left in folder
// (ours only: hidden, named after one of names, and older than minAgeSeconds, so that a save
// under way in another window is left alone). Returns how many went.
int RemoveStaleSaveFiles(const QString& folder, const QStringList& names, qint64 minAgeSeconds = 60);

class IniFile {
public:
    IniFile() = default;

    // Loads a file; false (and an empty profile) when it cannot be read or is refused (see
    // ReadSmallFile; a refused file is then never overwritten by Save).
    bool Load(const QString& path, ReadStatus* status = nullptr);
    void Parse(const QByteArray& bytes);
    // Saves atomically; false when the file could not be written, the old one then stays.
    bool Save(const QString& path) const;
    // The file's text: sections and keys in order, every line ended by CR LF.
    QByteArray ToBytes() const;

    bool SectionExists(const QString& section) const;
    QStringList Sections() const;
    QStringList Keys(const QString& section) const;
    bool KeyExists(const QString& section, const QString& key) const;

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue = {}) const;
    // A decimal integer, optionally signed; anything else (or a value out of range) gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    // Stored as an integer; any non-zero number is true.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    // Line breaks in a value would split it into lines of their own (and could forge keys or
    // sections), so each CR or LF is written as a blank.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

    void EraseSection(const QString& section);
    void Clear();

    // A decimal integer as profile readers take it: optional blanks, sign, digits, nothing else.
    static bool ParseInteger(const QString& text, int* value);

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
    };

    const Section* findSection(const QString& name) const;
    Section& sectionForWrite(const QString& name);
    void rebuildIndex();

    QList<Section> sections_;
    QHash<QString, qsizetype> index_;  // case-folded name -> first section of that name
};

}  // namespace velmora
