// Every reader of a whole file, whatever subsystem it serves, refuses at once a pipe, device or
// folder that carries its file's name instead of waiting on it or reading it without end; and a
// file cut short while it is being read ends as a damaged file, never with SIGBUS.

#include "card/CardFile.h"
#include "core/FileRead.h"
#include "core/Ini.h"
#include "greeting/GreetingDocument.h"
#include "mail/Contacts.h"
#include "mail/SavedTexts.h"
#include "pictures/Picture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace velmora;

namespace {

bool decodes(const QString& path) {
    PictureBitmap out;
    PictureInfo info;
    return DecodePicture(path, PictureTypeOf(path), {}, out, info);
}

struct Reader {
    const char* fileName;
    std::function<bool(const QString& path)> read;  // true when it took anything from the file
};

const Reader Readers[] = {
    {"Velmora.ini", [](const QString& p) { IniFile ini; return ini.Load(p); }},
    {"Contact.ini", [](const QString& p) { return !LoadContacts(p).isEmpty(); }},
    {"MailBody.dat", [](const QString& p) { QStringList lines; return LoadTextLines(p, &lines); }},
    {"Literal.dat", [](const QString& p) { QByteArray b; return ReadProfileFile(p, MaxGreetingFileSize, &b); }},
    {"x.rtf", [](const QString& p) { QTextDocument doc; return LoadGreetingFile(p, &doc); }},
    {"Card Ann.exe", [](const QString& p) { return ReadCardFile(p, nullptr).has_value(); }},
    {"Card.dat", [](const QString& p) {  // the stub read by the card writer
         CardInputs in;
         in.stubPath = p;
         return AssembleCard(in).has_value();
     }},
    {"x.jpg", decodes}, {"x.bmp", decodes}, {"x.tga", decodes}, {"x.gif", decodes}, {"x.tif", decodes},
    {"x.wmf", decodes},
};

enum class Kind { Fifo, Device, Folder };

TEST(SafeReads, APipeDeviceOrFolderWithAFilesNameIsRefusedAtOnce) {
    for (Kind kind : {Kind::Fifo, Kind::Device, Kind::Folder}) {
        for (const Reader& reader : Readers) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QString::fromLatin1(reader.fileName));
            const QByteArray name = QFile::encodeName(path);
            switch (kind) {
            case Kind::Fifo: ASSERT_EQ(mkfifo(name.constData(), 0600), 0); break;
            case Kind::Device: ASSERT_TRUE(QFile::link("/dev/zero", path)); break;  // endless zeros
            case Kind::Folder: ASSERT_TRUE(QDir().mkdir(path)); break;
            }
            const std::string label = std::string(reader.fileName) + " as " +
                                      (kind == Kind::Fifo ? "FIFO" : kind == Kind::Device ? "device" : "folder");
            auto pending = std::async(std::launch::async, reader.read, path);
            if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                ADD_FAILURE() << label << ": still waiting after 5 s";
                // Let it go: a writer that opens and closes the FIFO gives the reader its end.
                const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
            EXPECT_FALSE(pending.get()) << label;
        }
    }
}

TEST(SafeReads, ProfilesRefusedForWhatTheyAreAreNeverReplaced) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("Contact.ini");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_TRUE(LoadContacts(fifo).isEmpty());
    // Saving the (empty) list must not swap the pipe for a file behind the user's back.
    EXPECT_FALSE(SaveContacts(fifo, {}));
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// An uncompressed, top-down 24-bit Targa of w x h.
QByteArray Targa(int w, int h) {
    QByteArray t(18, '\0');
    t[2] = 2;
    t[12] = char(w & 0xFF);
    t[13] = char(w >> 8);
    t[14] = char(h & 0xFF);
    t[15] = char(h >> 8);
    t[16] = 24;
    t[17] = 0x20;
    QByteArray pixels(qsizetype(w) * h * 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < pixels.size(); ++i) pixels[i] = char(i % 251);
    return t + pixels;
}

TEST(SafeReads, APictureTruncatedDuringItsDecodeFailsWithoutKillingTheProgram) {
    QTemporaryDir dir;
    const QString path = dir.filePath("big.tga");
    const QByteArray targa = Targa(1600, 1200);
    auto write = [&] {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(targa) == targa.size();
    };
    for (bool streaming : {false, true}) {
        ASSERT_TRUE(write());
        // Someone empties the file as soon as the first rows are out: the rest of the decode
        // walks pages that are no longer there.
        bool truncated = false;
        PictureBitmap out, reduced;
        StreamingReduction reduction;
        reduction.destination = &reduced;
        reduction.boxWidth = 140;
        reduction.boxHeight = 92;
        DecodeOptions options;
        options.streaming = streaming ? &reduction : nullptr;
        options.progress = [&](int, RowSpan) {
            if (!truncated) truncated = QFile::resize(path, 0);
            return true;
        };
        PictureInfo info;
        EXPECT_FALSE(DecodePicture(path, "TGA", options, out, info)) << streaming;  // a cut file is no picture
        EXPECT_TRUE(truncated) << streaming;
        EXPECT_TRUE(out.empty()) << streaming;

        // Whole again, the same file decodes as ever: nothing of the cut stays behind.
        ASSERT_TRUE(write());
        options.progress = nullptr;
        ASSERT_TRUE(DecodePicture(path, "TGA", options, out, info)) << streaming;
        if (!streaming) {
            const qsizetype at = 18 + qsizetype(1199) * 1600 * 3;
            EXPECT_EQ(out.row(1199)[3 * 1599 + 2], uint8_t(targa[at + 3 * 1599 + 2]));
        }
    }
}

TEST(SafeReads, ACardCutShortWhileItIsReadGivesAnErrorNotACrash) {
    QTemporaryDir dir;
    auto put = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(put("Card.dat", QByteArray(1 << 20, 'S')));
    ASSERT_TRUE(put("cover.jpg", QByteArray(2 << 20, 'C')));
    ASSERT_TRUE(put("back.jpg", QByteArray(1 << 20, 'B')));
    CardInputs in;
    in.stubPath = dir.filePath("Card.dat");
    in.coverPath = dir.filePath("cover.jpg");
    in.backgroundPath = dir.filePath("back.jpg");
    const std::optional<QByteArray> card = AssembleCard(in);
    ASSERT_TRUE(card);
    const QString path = dir.filePath("Card Ann.exe");
    ASSERT_TRUE(put("Card Ann.exe", *card));

    // One thread keeps emptying and rewriting the card while this one reads it: every read
    // gives either the card or an error.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const QByteArray name = QFile::encodeName(path);
        while (!stop) {
            const int fd = ::open(name.constData(), O_WRONLY | O_TRUNC);
            if (fd < 0) continue;
            for (qsizetype at = 0; at < card->size() && !stop; at += 65536)
                if (::write(fd, card->constData() + at, size_t(std::min<qsizetype>(65536, card->size() - at))) < 0) break;
            ::close(fd);
        }
    });
    int whole = 0, refused = 0;
    for (int i = 0; i < 3000; ++i) {
        QString error;
        if (ReadCardFile(path, &error)) {
            ++whole;
        } else {
            ++refused;
            EXPECT_FALSE(error.isEmpty());
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(whole + refused, 3000);
}

}  // namespace
