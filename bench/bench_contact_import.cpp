// Importing an address book of 100,000 contacts: reading and checking it as vCard 3.0 and as an
// Outlook CSV export (the import's worker), and what then runs on the user-interface thread: the
// merge with the list and the rows appended to the contact panel a slice at a time. Also the
// contact file written at close and read at start, and velmora-tool import-contacts from start
// to end.
//
// velmora-bench-contact-import [COUNT] [ROUNDS]   (defaults 100000, 5); prints medians in ms.

#include "core/Definition.h"
#include "mail/ContactImport.h"
#include "mail/ui/ContactImporter.h"
#include "mail/ui/ContactList.h"
#include "mail/Contacts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace velmora;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

QByteArray makeVCards(int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        out += "N:Family" + QByteArray::number(i) + ";Given;;;\r\n";
        out += "FN:Given Family" + QByteArray::number(i) + "\r\n";
        out += "NICKNAME:Nick" + QByteArray::number(i) + "\r\n";
        out += "EMAIL;TYPE=INTERNET,WORK:given.family" + QByteArray::number(i) + "@work.example.com\r\n";
        out += "EMAIL;TYPE=INTERNET,HOME,pref:given" + QByteArray::number(i) + "@example.com\r\n";
        out += "TEL;TYPE=CELL:+1 555 0100 " + QByteArray::number(i) + "\r\nEND:VCARD\r\n";
    }
    return out;
}

QByteArray makeCsv(int count) {
    QByteArray out = "First Name,Middle Name,Last Name,Nickname,E-mail Address,E-mail Type,E-mail 2 Address,"
                     "Mobile Phone,Notes\r\n";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += "Given,,Family" + n + ",Nick" + n + ",given" + n + "@example.com,SMTP,given.family" + n +
               "@work.example.com,+1 555 0100 " + n + ",\"Met at work, 2019\"\r\n";
    }
    return out;
}

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs setup (untimed) and work (timed) rounds times; prints the median wall time with its
// range, and the median CPU time of this process (the machine may be shared).
void measure(const char* what, int rounds, const std::function<void()>& setup, const std::function<void()>& work) {
    std::vector<double> ms, cpu;
    for (int r = 0; r < rounds; ++r) {
        if (setup) setup();
        QElapsedTimer t;
        const double c0 = cpuMs();
        t.start();
        work();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(cpuMs() - c0);
    }
    std::printf("%-58s %8.1f ms  (%.1f-%.1f)  cpu %8.1f ms\n", what, median(ms), *std::min_element(ms.begin(), ms.end()),
                *std::max_element(ms.begin(), ms.end()), median(cpu));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 100000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    QTemporaryDir dir;
    InitFolders(dir.path(), dir.path());

    const QString vcf = dir.filePath("contacts.vcf");
    const QString csv = dir.filePath("contacts.csv");
    writeFile(vcf, makeVCards(count));
    writeFile(csv, makeCsv(count));
    std::printf("%d contacts: vCard %lld bytes, CSV %lld bytes, %d rounds\n", count, QFile(vcf).size(), QFile(csv).size(),
                rounds);

    // The worker: the file read, its entries checked and made distinct.
    PreparedImport prepared, csvPrepared;
    measure("worker: read and check the vCard file", rounds, {},
            [&] { prepared = PrepareImportedContacts(ReadContactFile(vcf)); });
    if (prepared.contacts.size() != count) std::printf("  !! %lld usable\n", qlonglong(prepared.contacts.size()));
    measure("worker: read and check the CSV file", rounds, {},
            [&] { csvPrepared = PrepareImportedContacts(ReadContactFile(csv)); });
    if (csvPrepared.contacts.size() != count) std::printf("  !! %lld usable\n", qlonglong(csvPrepared.contacts.size()));

    // The user-interface thread: the list's addresses read and the file's left out where they
    // are there already, then the rows appended a slice at a time.
    std::unique_ptr<QWidget> window;
    TContactList* list = nullptr;
    auto freshPanel = [&] {
        window = std::make_unique<QWidget>();
        window->resize(800, 288);
        auto* panel = new QFrame(window.get());
        panel->setGeometry(0, 0, 800, 288);
        list = new TContactList(panel, window.get());
        window->show();
        app.processEvents();
    };
    auto listEmails = [&] {
        QStringList emails;
        for (int row = 0; row < list->Count(); ++row) emails.append(list->listviewContactList->item(row, ColumnEmail)->text());
        return emails;
    };
    ContactImportResult result;
    measure("UI: merge with an empty list", rounds, freshPanel, [&] { result = MergeImportedContacts(listEmails(), prepared); });
    std::vector<double> sliceMs;
    measure("UI: append every slice (all rows, painted)", rounds, freshPanel, [&] {
        for (qsizetype at = 0; at < result.added.size(); at += TContactImporter::RowsPerSlice) {
            QElapsedTimer t;
            t.start();
            list->AddContacts(result.added.mid(at, TContactImporter::RowsPerSlice));
            app.processEvents();
            sliceMs.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    });
    std::printf("  one slice of %d rows with its paint: median %.1f ms, longest %.1f ms\n", TContactImporter::RowsPerSlice,
                median(sliceMs), *std::max_element(sliceMs.begin(), sliceMs.end()));
    measure("UI: merge with a list that has them all (all skipped)", rounds, {},
            [&] { MergeImportedContacts(listEmails(), csvPrepared); });

    const QString ini = dir.filePath(ContactFileName);
    measure("save Contact.ini", rounds, {}, [&] { SaveContacts(ini, result.added); });
    std::printf("  Contact.ini: %lld bytes\n", QFile(ini).size());
    measure("load Contact.ini", rounds, {}, [&] { LoadContacts(ini); });
    measure("UI: the panel loads Contact.ini at start", rounds, freshPanel, [&] { list->LoadContacts(); });
    window.reset();

    const QString tool = QCoreApplication::applicationDirPath() + "/velmora-tool";
    if (QFile::exists(tool)) {
        const QString target = dir.filePath("tool-Contact.ini");
        for (const auto& [what, file] : {std::pair{"velmora-tool import-contacts, vCard, new Contact.ini", vcf},
                                         std::pair{"velmora-tool import-contacts, CSV, new Contact.ini", csv}}) {
            measure(what, rounds, [&] { QFile::remove(target); }, [&, file = file] {
                QProcess p;
                p.start(tool, {"import-contacts", file, target});
                p.waitForFinished(-1);
                if (p.exitCode() != 0) std::printf("  !! %s\n", p.readAllStandardError().constData());
            });
        }
    }
    return 0;
}
