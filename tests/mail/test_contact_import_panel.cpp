// The contact panel's "Import" button as the user drives it: the file is read while the window
// goes on, the rows are appended unticked, and the user is told what was imported and skipped.

#include "WizardSupport.h"
#include "app/Main.h"
#include "core/Definition.h"
#include "mail/ui/ContactImporter.h"
#include "ContactPanel.h"
#include "mail/ui/ContactList.h"

#include <QFile>
#include <QFrame>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace velmora;
using velmora::test::MessageCatcher;

namespace {

// Truncates the file and writes the bytes, so each call replaces what an earlier test left.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A contact file in the list's own format, with Ann ticked and Bob unticked. init() writes it
// before every test, so no test sees the contacts another test saved.
const QByteArray TwoContacts = "[Common]\r\nNumber=2\r\n"
                               "[Contact0]\r\nUse=1\r\nName=Ann\r\nNickName=\r\nEmail=ann@example.com\r\n"
                               "BuildTime=1/2/26 10:00:00\r\nDateSend=\r\n"
                               "[Contact1]\r\nUse=0\r\nName=Bob\r\nNickName=B\r\nEmail=bob@example.com\r\n";

// Carl and Dora are new, Ann is in the list already, Eve has no valid address.
const QByteArray Friends = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Carl\r\nNICKNAME:C\r\nEMAIL:carl@example.com\r\nEND:VCARD\r\n"
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\nEMAIL:ANN@example.com\r\nEND:VCARD\r\n"
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eve\r\nEMAIL:eve@\r\nEND:VCARD\r\n"
                           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dora\r\nEMAIL:dora@example.com\r\nEND:VCARD\r\n";
const char* FriendsMessage = "2 contacts were imported from friends.vcf.\n\n2 were skipped:\n"
                             "- 1 without a valid e-mail address\n- 1 with an e-mail address already in the list";

}  // namespace

// QtTest runs the private slots in order of declaration. initTestCase runs once and init before
// each test.
class ContactImportPanelTest : public QObject {
    Q_OBJECT
    QTemporaryDir appDir;
    // appDir and tempDir are handed to InitFolders, so the app's settings and contact file live in
    // temporary places for the whole run.
    QTemporaryDir tempDir;
    QTemporaryDir files;

private slots:
    void initTestCase() {
        InitFolders(appDir.path(), tempDir.path());
        writeAll(files.filePath("friends.vcf"), Friends);
    }
    // Resets the contact file in the app folder for each test. Only tests that load contacts,
    // directly or through the main window, see these two rows.
    void init() { writeAll(AppFolder() + ContactFileName, TwoContacts); }

    // The Import button is placed in the same column as Clear, 9 px below it, and overlaps neither
    // the list nor any other button in the panel.
    void importButtonStandsWithTheOtherButtons() {
        ContactPanel p;
        QPushButton* b = p.list->btnImport;
        QCOMPARE(b->text(), QString("Import"));
        QCOMPARE(b->toolTip(), QString("Import contacts from a vCard or CSV file"));
        QVERIFY(p.panel->rect().contains(b->geometry()));
        QVERIFY(!b->geometry().intersects(p.list->listviewContactList->geometry()));
        QCOMPARE(b->geometry().left(), p.list->btnClear->geometry().left());
        QCOMPARE(b->geometry().top(), p.list->btnClear->geometry().bottom() + 9);
        for (QPushButton* other : {p.list->btnNew, p.list->btnEdit, p.list->btnRemove, p.list->btnClear,
                                   p.list->btnSelectAll, p.list->btnUnselectAll})
            QVERIFY(!b->geometry().intersects(other->geometry()));
    }

    // An empty string from ChooseFile stands for a cancelled dialog: no Finished signal and no
    // change to the list.
    void importReadsAsideThenAppendsUntickedRowsAndTellsTheUser() {
        ContactPanel p;
        p.window.show();
        p.list->LoadContacts();
        MessageCatcher messages;
        QSignalSpy finished(p.list->contactImporter, &TContactImporter::Finished);

        QString chosen;  // cancelled: nothing happens
        p.list->contactImporter->ChooseFile = [&] { return chosen; };
        p.list->btnImport->click();
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(p.list->Count(), 2);

        chosen = files.filePath("friends.vcf");
        p.list->btnImport->click();
        // The click returns before the file is read; the rows come when it has been.
        QVERIFY(p.list->contactImporter->Running());
        QVERIFY(!p.list->btnImport->isEnabled());
        QCOMPARE(p.list->Count(), 2);
        // QTRY_COMPARE turns the event loop until the message arrives, which is when the rows are
        // appended.
        QTRY_COMPARE(messages.texts, QStringList{FriendsMessage});
        QCOMPARE(finished.count(), 1);
        QVERIFY(p.list->btnImport->isEnabled());
        // The new rows follow the existing ones, unticked, and Ann's ticked row with its stored
        // fields is unchanged.
        QCOMPARE(p.list->Contacts(), (QList<Contact>{Contact{true, "Ann", "", "ann@example.com", "1/2/26 10:00:00", ""},
                                                     Contact{false, "Bob", "B", "bob@example.com", "", ""},
                                                     Contact{false, "Carl", "C", "carl@example.com", "", ""},
                                                     Contact{false, "Dora", "", "dora@example.com", "", ""}}));
        // The selection stays on the row it was on before the import.
        QCOMPARE(p.list->SelectedRow(), 0);

        // The same file again: every address is there now.
        p.list->btnImport->click();
        // Now Ann, Carl and Dora are all in the list, so three are duplicates and Eve is still
        // invalid: 0 imported, 4 skipped.
        QTRY_COMPARE(messages.texts.size(), 2);
        QCOMPARE(messages.texts[1], QString("No contacts were imported from friends.vcf.\n\n4 were skipped:\n"
                                            "- 1 without a valid e-mail address\n"
                                            "- 3 with an e-mail address already in the list"));
        QCOMPARE(p.list->Count(), 4);

        // A missing file gives a message, not a failure of the test.
        chosen = files.filePath("missing.csv");
        p.list->btnImport->click();
        QTRY_COMPARE(messages.texts.size(), 3);
        QCOMPARE(messages.texts[2], QString("No contacts were imported from missing.csv.\n\n"
                                            "The file does not exist or cannot be opened."));
    }

    void aLargeFileIsAppendedASliceAtATimeWhileTheWindowGoesOn() {
        QByteArray csv = "Name,Email\r\n";
        // Two full slices plus 1000 rows means three slices, the last one partial.
        const int count = 2 * TContactImporter::RowsPerSlice + 1000;
        for (int i = 0; i < count; ++i) csv += "Friend " + QByteArray::number(i) + ",f" + QByteArray::number(i) + "@example.com\r\n";
        writeAll(files.filePath("many.csv"), csv);

        ContactPanel p;
        p.window.show();
        MessageCatcher messages;
        // Between slices the event loop turns: a timer of the window fires among them.
        int ticks = 0;
        QList<int> ticksAtSlice;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        // A zero-interval timer fires whenever the event loop is free, so its count rising between
        // slices shows that control went back to the window.
        ticker.start(0);
        // The model reports one insertion per slice, so three calls, each at a higher tick count,
        // show three separate slices.
        connect(p.list->listviewContactList->model(), &QAbstractItemModel::rowsInserted,
                [&] { ticksAtSlice.append(ticks); });
        p.list->contactImporter->ChooseFile = [&] { return files.filePath("many.csv"); };
        p.list->btnImport->click();
        // Nothing was skipped, so the message is the single sentence with no skipped part.
        QTRY_COMPARE(messages.texts, QStringList{QString("%1 contacts were imported from many.csv.").arg(count)});
        QCOMPARE(p.list->Count(), count);
        QCOMPARE(ticksAtSlice.size(), 3);
        QVERIFY(ticksAtSlice[0] < ticksAtSlice[1] && ticksAtSlice[1] < ticksAtSlice[2]);
        QCOMPARE(p.list->ContactAt(count - 1), (Contact{false, QString("Friend %1").arg(count - 1), "", QString("f%1@example.com").arg(count - 1), "", ""}));
    }

    // The button is on only when the command lock is open and no import is running: either
    // condition alone keeps it disabled.
    void theCommandLockHoldsTheImportButtonToo() {
        ContactPanel p;
        p.window.show();
        MessageCatcher messages;
        p.list->contactImporter->ChooseFile = [&] { return files.filePath("friends.vcf"); };
        p.list->SetCommandsEnabled(false);
        QVERIFY(!p.list->btnImport->isEnabled());
        p.list->SetCommandsEnabled(true);
        QVERIFY(p.list->btnImport->isEnabled());

        // A build that starts while the file is read: the button stays off until both are done.
        p.list->btnImport->click();
        p.list->SetCommandsEnabled(false);
        p.list->SetCommandsEnabled(true);
        // The lock is open again, but the import still runs, so the button stays off.
        QVERIFY(!p.list->btnImport->isEnabled());
        p.list->SetCommandsEnabled(false);
        QTRY_COMPARE(messages.texts.size(), 1);
        QVERIFY(!p.list->btnImport->isEnabled());
        // The list was never loaded here, so it holds only Carl, Ann Lee and Dora, with Eve
        // skipped: 3 rows.
        QCOMPARE(p.list->Count(), 3);  // appended at the end: no row a batch run holds moves
        p.list->SetCommandsEnabled(true);
        QVERIFY(p.list->btnImport->isEnabled());
    }

    // The inner scope destroys the window before the file is read back, so the check sees what was
    // written at close.
    void theMainWindowSavesImportedContactsAtClose() {
        {
            TfrmMain w;
            MessageCatcher messages;
            w.show();
            w.contactList->contactImporter->ChooseFile = [&] { return files.filePath("friends.vcf"); };
            w.contactList->btnImport->click();
            QTRY_COMPARE(messages.texts, QStringList{FriendsMessage});
            // The main window loaded Ann and Bob at start, and the import added Carl and Dora: 4
            // rows.
            QCOMPARE(w.contactList->Count(), 4);
            // All four idle flags are set before closing, and the test then requires close() to
            // succeed.
            w.CoverBrowserIdle = w.BackgroundBrowserIdle = w.CoverViewerIdle = w.BackgroundViewerIdle = true;
            QVERIFY(w.close());
        }
        const QList<Contact> saved = LoadContacts(AppFolder() + ContactFileName);
        QCOMPARE(saved.size(), 4);
        // Dora, the last imported row, is saved unticked at the end of the list.
        QCOMPARE(saved[3], (Contact{false, "Dora", "", "dora@example.com", "", ""}));
    }
};

// Creates the application object and runs every private slot. The moc file is included because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(ContactImportPanelTest)
#include "test_contact_import_panel.moc"
