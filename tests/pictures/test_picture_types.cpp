#include "pictures/Picture.h"

#include <gtest/gtest.h>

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
