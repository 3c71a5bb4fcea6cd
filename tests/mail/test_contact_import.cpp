// Contacts read from vCard and CSV files as address books and mail programs write them, and the
// rules that decide which of them join the contact list.

#include "mail/ContactImport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velmora;

// Put in Qt's namespace so that gtest finds it by argument-dependent lookup and prints a failing
// QString as quoted text instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace velmora {
// Shows Name, NickName and Email between braces, so a failed list comparison shows which field
// differs.
inline void PrintTo(const ImportedContact& c, std::ostream* os) {
    *os << "{" << c.Name.toStdString() << " | " << c.NickName.toStdString() << " | " << c.Email.toStdString() << "}";
}
}  // namespace velmora

namespace {

// One input file and the expected outcome of parsing it. damaged is the number of records the
// parser could not read, and error is whether it reports a message for the whole file.
struct FileCase {
    const char* what;
    const char* fileName;
    QByteArray bytes;
    QList<ImportedContact> contacts;
    int damaged = 0;
    bool error = false;
};

// Writes the FF FE byte-order mark, then the string's UTF-16 code units as QString stores them,
// two bytes each, to stand for files saved in UTF-16.
QByteArray utf16le(const QString& text) {
    QByteArray out("\xFF\xFE", 2);
    out.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return out;
}

const QList<FileCase>& fileCases() {
    // Each entry is {description, file name, bytes, expected contacts, damaged, error}. In
    // "cut.vcf", Lost is counted damaged because another BEGIN comes before its END, and Gus
    // because the file ends inside his card: 2 in all, while Fay is read. An empty .vcf gives no
    // contacts and no error, but a .vcf holding no card at all is an error, as is a CSV with no
    // e-mail column.
    static const QList<FileCase> cases = {
        // ---- vCard ----------------------------------------------------------------------
        {"2.1: QUOTED-PRINTABLE in its CHARSET, a soft line break, bare parameters", "phone.vcf",
         "BEGIN:VCARD\r\nVERSION:2.1\r\n"
         "N;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:M=FCller;J=FCrgen\r\n"
         "FN;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:J=FCrgen M=\r\n=FCller\r\n"
         "NICKNAME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgi\r\n"
         "EMAIL;INTERNET:juergen@example.de\r\n"
         "END:VCARD\r\n",
         {{"Jürgen Müller", "Jürgi", "juergen@example.de"}}},
        {"2.1: the name from N when FN is missing; a bare PREF wins over the first address; a fold keeps its blank",
         "old.vcf",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Anna;Maria;Dr.;\r\n"
         "EMAIL;INTERNET:anna@work.example\r\nEMAIL;INTERNET;PREF:anna@example.com\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Bob\r\n Stone\r\nEMAIL:bob@example.com\r\nEND:VCARD\r\n",
         {{"Dr. Anna Maria Smith", "", "anna@example.com"}, {"Bob Stone", "", "bob@example.com"}}},
        {"3.0: folded lines lose one blank, escapes, TYPE=pref in a list, the first of several nick names, groups",
         "mac.vcf",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carl\\, the\r\n  Builder\r\nNICKNAME:Cee,Charlie\r\n"
         "item1.EMAIL;type=INTERNET:carl@work.example\r\n"
         "item2.EMAIL;type=INTERNET;type=WORK,pref:carl@exam\r\n ple.com\r\nEND:VCARD\r\n",
         {{"Carl, the Builder", "Cee", "carl@example.com"}}},
        {"4.0: the lowest PREF number wins; quoted parameter values", "new.vcf",
         "BEGIN:VCARD\nVERSION:4.0\nFN:Dora\nEMAIL;TYPE=\"work,voice\";PREF=2:dora@work.example\n"
         "EMAIL;PREF=1:dora@example.com\nEMAIL:dora@other.example\nEND:VCARD\n",
         {{"Dora", "", "dora@example.com"}}},
        {"no preferred address: the first valid one; names in any letter case; an AGENT's card is not a contact",
         "mixed.vcf",
         "begin:vcard\nversion:2.1\nfn:Eve\nemail:not an address\nemail:eve@example.com\nAGENT:\n"
         "BEGIN:VCARD\nVERSION:2.1\nFN:Assistant\nEMAIL:assistant@example.com\nEND:VCARD\n"
         "NICKNAME:E\nend:vcard\n",
         {{"Eve", "E", "eve@example.com"}}},
        {"a card with neither name nor address is still an entry", "bare.vcf",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL:123\r\nEND:VCARD\r\n", {{"", "", ""}}},
        {"damaged: a card that never ends before the next begins, and one cut off at the end", "cut.vcf",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Lost\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Fay\r\nEMAIL:fay@example.com\r\n"
         "END:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Gus\r\nEMAIL:gus@exa",
         {{"Fay", "", "fay@example.com"}},
         2},
        {"a UTF-16 file with its mark", "windows.vcf",
         utf16le("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zoë\r\nEMAIL:zoe@example.com\r\nEND:VCARD\r\n"),
         {{"Zoë", "", "zoe@example.com"}}},
        {"an empty vCard file holds no contacts", "empty.vcf", "", {}},
        {"a .vcf file with no card in it", "notes.vcf", "Just some notes\r\n", {}, 0, true},
        {"a file of another name is read by its content", "contacts.txt",
         "\xEF\xBB\xBF\r\nBEGIN:VCARD\r\nFN:Hal\r\nEMAIL:hal@example.com\r\nEND:VCARD\r\n",
         {{"Hal", "", "hal@example.com"}}},

        // ---- CSV ------------------------------------------------------------------------
        {"Outlook: first, middle and last name; quoted commas and line breaks; the second address column",
         "outlook.csv",
         "First Name,Middle Name,Last Name,Nickname,E-mail Address,E-mail Type,E-mail 2 Address,Notes\r\n"
         "Ivy,,Lane,Ives,ivy@example.com,SMTP,,\"Met in Rome, 2019\r\nLikes \"\"tea\"\"\"\r\n"
         "Jon,Q,Public,,,SMTP,jon@example.org,\r\n",
         {{"Ivy Lane", "Ives", "ivy@example.com"}, {"Jon Q Public", "", "jon@example.org"}}},
        {"Google: \"Name\" before the name parts, several addresses in one field", "google.csv",
         "Name,Given Name,Additional Name,Family Name,Nickname,E-mail 1 - Type,E-mail 1 - Value,E-mail 2 - Value\n"
         "Kim Ray,Kim,,Ray,,* Home ::: Work,kim@example.com ::: kim@work.example,\n"
         ",Lea,,Moss,,Home,broken ::: lea@example.com,\n",
         {{"Kim Ray", "", "kim@example.com"}, {"Lea Moss", "", "lea@example.com"}}},
        {"Thunderbird: the display name; an invalid primary address gives way to the secondary", "tb.csv",
         "First Name,Last Name,Display Name,Nickname,Primary Email,Secondary Email,\r\n"
         "Max,Nord,Maxi Nord,,max@nowhere,max@example.com,\r\n",
         {{"Maxi Nord", "", "max@example.com"}}},
        {"semicolons with a UTF-8 mark; quoted separators and quotes", "de.csv",
         "\xEF\xBB\xBFName;Email\r\n\"Müller; Hans\";hans@example.de\r\n\"Ann \"\"Annie\"\" Lee\";ann@example.com\r\n",
         {{"Müller; Hans", "", "hans@example.de"}, {"Ann \"Annie\" Lee", "", "ann@example.com"}}},
        {"Excel's sep= line; Latin-1 text; blank lines and short rows", "excel.csv",
         "sep=;\r\nName;E-mail;Nickname\r\nJos\xE9;jose@example.es\r\n\r\n;;\r\n",
         {{"José", "", "jose@example.es"}}},
        {"UTF-16 with its mark", "utf16.csv", utf16le("Name,Email\r\nNoé,noe@example.fr\r\n"),
         {{"Noé", "", "noe@example.fr"}}},
        {"damaged: a quote that never closes loses that record only", "cut.csv",
         "Name,Email\nOla,ola@example.com\n\"Pat,pat@example.com\nQuinn,quinn@example.com\n",
         {{"Ola", "", "ola@example.com"}},
         1},
        {"no e-mail column", "phones.csv", "Name,Phone\nRay,555\n", {}, 0, true},
        {"an empty CSV file and one of only a mark hold no contacts", "empty.csv", "\xEF\xBB\xBF", {}},
        {"a header alone", "header.csv", "Name,E-mail Address\r\n", {}},
    };
    return cases;
}

// SCOPED_TRACE tags each failure with the case's description, so one loop over all cases still
// shows which file failed.
TEST(ContactFiles, ReadAsAddressBooksWriteThem) {
    for (const FileCase& c : fileCases()) {
        SCOPED_TRACE(c.what);
        // The file name is passed along because the parser may use its extension. The
        // "contacts.txt" case expects a vCard to be recognised by its content all the same.
        const ContactFileContents got = ParseContactFile(c.bytes, QString::fromLatin1(c.fileName));
        EXPECT_EQ(got.contacts, c.contacts);
        EXPECT_EQ(got.damaged, c.damaged);
        // Only whether an error is reported is compared, not its wording. The text is printed when
        // the expectation fails.
        EXPECT_EQ(!got.error.isEmpty(), c.error) << got.error.toStdString();
    }
}

TEST(ContactFiles, ReadFromDiskWithTheFileNamesKind) {
    QTemporaryDir dir;
    const QByteArray vcard = "BEGIN:VCARD\r\nFN:Ann\r\nEMAIL:ann@example.com\r\nEND:VCARD\r\n";
    // An upper-case ".VCF", ".vcard" and a name with no extension must all be read as vCard.
    for (const char* name : {"a.VCF", "b.vcard", "c"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(vcard);
        f.close();
        const ContactFileContents got = ReadContactFile(f.fileName());
        ASSERT_EQ(got.contacts.size(), 1) << name;
        EXPECT_EQ(got.contacts[0].Email, QString("ann@example.com"));
    }
    // A vCard named .csv is read as CSV, and has no e-mail column.
    QFile::copy(dir.filePath("c"), dir.filePath("d.csv"));
    // The same bytes as "c" fail under a .csv name, so the extension takes precedence over the
    // content there.
    EXPECT_FALSE(ReadContactFile(dir.filePath("d.csv")).error.isEmpty());
    EXPECT_FALSE(ReadContactFile(dir.filePath("missing.vcf")).error.isEmpty());
    // A folder path must give an error, not an empty list.
    EXPECT_FALSE(ReadContactFile(dir.path()).error.isEmpty());  // a folder
}

// Builds a list row with an empty nick name and the two trailing fields empty. use gives the tick.
Contact row(const char* name, const char* email, bool use = false) { return Contact{use, name, "", email, "", ""}; }

TEST(ContactImport, AppendsOnlyNewValidAddressesAndCountsWhy) {
    const QList<Contact> existing = {row("Ann", "ann@example.com", true), row("Bob", " Bob@Example.com ")};
    ContactFileContents file;
    file.damaged = 2;
    file.contacts = {
        {"Ann Again", "", "ANN@example.com"},     // in the list, in other letters
        {"Bob", "", "bob@example.com"},           // in the list, with blanks around it there
        {"Carl", "C", "carl@nowhere"},            // not valid
        {"Dora", "", ""},                         // no address
        {"", "", "nameless@example.com"},         // valid, but no name
        {"  Eve \n Lee ", " E ", " eve@example.com "},
        {"Eve twice", "", "Eve@Example.com"},     // earlier in the same file
        {"Fay", "", "fay@example.com"},
    };
    // Expected: duplicate 3 (Ann Again, Bob, Eve twice), noAddress 2 (Carl's invalid address and
    // Dora's empty one), noName 1, and damaged 2 taken from the file. Skipped() is 3 + 2 + 1 + 2 +
    // 0 overLimit = 8.
    const ContactImportResult r = MergeImportedContacts(existing, file);
    // Added rows are unticked. "  Eve \n Lee " shrinks to "Eve Lee" with inner whitespace folded,
    // and the nick name and address are trimmed.
    EXPECT_EQ(r.added, (QList<Contact>{Contact{false, "Eve Lee", "E", "eve@example.com", "", ""},
                                       Contact{false, "Fay", "", "fay@example.com", "", ""}}));
    EXPECT_EQ(r.duplicate, 3);
    EXPECT_EQ(r.noAddress, 2);
    EXPECT_EQ(r.noName, 1);
    EXPECT_EQ(r.damaged, 2);
    EXPECT_EQ(r.overLimit, 0);
    EXPECT_EQ(r.Skipped(), 8);

    // The reasons are listed in a fixed order (address, name, duplicate, damaged), and a reason
    // with a count of 0 is left out.
    EXPECT_EQ(ContactImportMessage("friends.vcf", r),
              QString("2 contacts were imported from friends.vcf.\n\n8 were skipped:\n"
                      "- 2 without a valid e-mail address\n- 1 without a name\n"
                      "- 3 with an e-mail address already in the list\n"
                      "- 2 that could not be read (the file is damaged there)"));
}

TEST(ContactImport, TheListNeverGrowsPastItsLimit) {
    // Default-constructed rows just fill the list to one short of MaxContactCount.
    QList<Contact> existing(MaxContactCount - 1);
    ContactFileContents file;
    file.contacts = {{"Ann", "", "ann@example.com"}, {"Bob", "", "bob@example.com"}};
    // Only one slot is left: Ann takes it in file order, and Bob counts as overLimit.
    const ContactImportResult r = MergeImportedContacts(existing, file);
    ASSERT_EQ(r.added.size(), 1);
    EXPECT_EQ(r.added[0].Name, QString("Ann"));
    EXPECT_EQ(r.overLimit, 1);
    // With one import the message uses the singular, "1 contact was", and the over-limit reason
    // follows the skipped count.
    EXPECT_TRUE(ContactImportMessage("big.csv", r).startsWith("1 contact was imported from big.csv.\n\n1 was skipped:\n- 1 over the limit"));
}

// An imported address book makes a contact file larger than any settings file; the next start
// must still load it.
TEST(ContactImport, ALargeImportedAddressBookLoadsAgain) {
    // 30000 contacts, each with a 200-character nick name, so the saved file exceeds the 8 MiB
    // checked below.
    ContactFileContents file;
    const QString longNick(200, QLatin1Char('n'));
    for (int i = 0; i < 30000; ++i)
        file.contacts.append({QString("Friend Number %1").arg(i), longNick, QString("friend%1@example.com").arg(i)});
    // An empty existing list, so every one of the 30000 unique, valid addresses must be added.
    const ContactImportResult r = MergeImportedContacts({}, file);
    ASSERT_EQ(r.added.size(), 30000);
    QTemporaryDir dir;
    const QString path = dir.filePath(ContactFileName);
    ASSERT_TRUE(SaveContacts(path, r.added));
    EXPECT_GT(QFileInfo(path).size(), 8 * 1024 * 1024);
    // The round trip must give back exactly the rows that were saved, in the same order.
    EXPECT_EQ(LoadContacts(path), r.added);
}

TEST(ContactImport, MessagesForNothingToImport) {
    ContactImportResult none;
    // With nothing added or skipped and no error, the message says the file holds no contacts.
    EXPECT_EQ(ContactImportMessage("empty.vcf", none), QString("No contacts were imported from empty.vcf.\n\nThe file holds no contacts."));
    none.error = "The file holds no vCard.";
    // A set error takes the place of that sentence.
    EXPECT_EQ(ContactImportMessage("notes.vcf", none), QString("No contacts were imported from notes.vcf.\n\nThe file holds no vCard."));
    ContactImportResult skippedOnly;
    skippedOnly.duplicate = 1;
    // Skipped rows alone still give "No contacts were imported", followed by the list of reasons.
    EXPECT_EQ(ContactImportMessage("a.csv", skippedOnly),
              QString("No contacts were imported from a.csv.\n\n1 was skipped:\n- 1 with an e-mail address already in the list"));
}

}  // namespace
