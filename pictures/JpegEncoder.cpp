#include "Render.h"

#include <QSaveFile>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace velmora {

namespace {

struct EncodeErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void EncodeErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<EncodeErrors*>(cinfo->err);
    cinfo->err->format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void Silent(j_common_ptr) {}

// All state the jump must not lose lives in this struct, outside the frame that calls setjmp.
struct EncodeJob {
    jpeg_compress_struct cinfo{};
    EncodeErrors err{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

bool Compress(EncodeJob& job, const PictureBitmap& bitmap, int quality) {
    if (setjmp(job.err.jump)) {
        jpeg_destroy_compress(&job.cinfo);
        return false;
    }
    job.cinfo.err = jpeg_std_error(&job.err.pub);
    job.err.pub.error_exit = EncodeErrorExit;
    job.err.pub.output_message = Silent;
    jpeg_create_compress(&job.cinfo);
    jpeg_mem_dest(&job.cinfo, &job.buffer, &job.size);
    job.cinfo.image_width = JDIMENSION(bitmap.width);
    job.cinfo.image_height = JDIMENSION(bitmap.height);
    job.cinfo.input_components = 3;
    job.cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&job.cinfo);
    jpeg_set_quality(&job.cinfo, quality, TRUE);
    jpeg_start_compress(&job.cinfo, TRUE);
    while (job.cinfo.next_scanline < job.cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(bitmap.row(int32_t(job.cinfo.next_scanline)));
        jpeg_write_scanlines(&job.cinfo, &row, 1);
    }
    jpeg_finish_compress(&job.cinfo);
    jpeg_destroy_compress(&job.cinfo);
    return true;
}

}  // namespace

bool EncodeJpeg(const PictureBitmap& bitmap, const QString& path, int quality, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (bitmap.empty() || bitmap.width > 65500 || bitmap.height > 65500) return fail(QStringLiteral("picture cannot be stored as JPEG"));
    EncodeJob job;
    const bool ok = Compress(job, bitmap, std::clamp(quality, 1, 100));
    struct Free {
        unsigned char* p;
        ~Free() { std::free(p); }
    } release{job.buffer};
    if (!ok) return fail(QString::fromLocal8Bit(job.err.message));
    QSaveFile file(path);
    // Unbuffered: a write the disk cannot take must fail here, not in a late flush that the
    // commit would not notice (it would then put a cut picture in place).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return fail(file.errorString());
    if (file.write(reinterpret_cast<const char*>(job.buffer), qint64(job.size)) != qint64(job.size))
        return fail(file.errorString());
    if (!file.commit()) return fail(file.errorString());
    return true;
}

}  // namespace velmora
