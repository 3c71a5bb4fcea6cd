#include "pictures/Picture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace velmora;

TEST(PictureTypes, DecidedByTheNameAlone) {
    const struct { const char* name; const char* type; } cases[] = {
        {"photo.JpG", "JPG"},  {"PHOTO.JPEG", "JPEG"}, {"scan.Tiff", "TIFF"}, {"a.tif", "TIF"},   {"a.tiff", "TIFF"},
        {"x.jpe", "JPE"},      {"x.dib", "DIB"},       {"x.rle", "RLE"},      {"x.ico", "ICO"},   {"x.wmf", "WMF"},
        {"x.emf", "EMF"},      {"x.tga", "TGA"},       {"x.win", "WIN"},      {"x.vst", "VST"},   {"x.vda", "VDA"},
        {"x.icb", "ICB"},      {"x.pcx", "PCX"},       {"x.pcc", "PCC"},      {"x.psd", "PSD"},   {"x.pdd", "PDD"},
        {"x.rpf", "RPF"},      {"x.rla", "RLA"},       {"x.ppm", "PPM"},      {"x.pgm", "PGM"},   {"x.pbm", "PBM"},
        {"x.pic", "PIC"},      {"x.cel", "CEL"},       {"x.pcd", "PCD"},      {"x.gif", "GIF"},   {"x.cut", "CUT"},
        {"x.bmp", "BMP"},      {".jpg", "JPG"},
        {"photo.png", ""},     {"photo.jpeg ", ""},    {"jpg", ""},           {"", ""},           {"a.jp", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PictureTypeOf(c.name), QString(c.type)) << c.name;
        EXPECT_EQ(IsPictureFile(c.name), *c.type != 0) << c.name;
    }
}


// A pipe or a folder that carries a picture's name is not a picture, and must not block the
// worker that tries it: a writer-less FIFO would hang an ordinary open.
TEST(PictureSources, NonRegularFilesFailWithoutBlocking) {
    QTemporaryDir dir;
    for (const char* name : {"pipe.jpg", "pipe.bmp", "pipe.tif", "pipe.tga", "pipe.gif", "pipe.cut"}) {
        const QString path = dir.filePath(name);
        ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        PictureBitmap out;
        PictureInfo info;
        EXPECT_FALSE(DecodePicture(path, PictureTypeOf(name), {}, out, info)) << name;
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.jpg"));
    PictureBitmap out;
    PictureInfo info;
    EXPECT_FALSE(DecodePicture(dir.filePath("folder.jpg"), "JPG", {}, out, info));
}
