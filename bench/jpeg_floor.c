/* velmora-bench-jpeg-floor FILE...: the floor of the thumbnail benchmark. Decodes every file in
 * one process, as the thumbnail worker does, with libjpeg-turbo at the same DCT scale and the
 * same decoder settings (the smallest of 1/1, 1/2, 1/4, 1/8 that still covers 140 x 92, no
 * fancy upsampling for reduced decodes, BGR out, read through stdio), and drops the rows:
 * everything our thumbnails do beyond this is what the benchmark measures. */

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

enum { BoxWidth = 140, BoxHeight = 92 };

struct failure {
    struct jpeg_error_mgr mgr;
    jmp_buf jump;
};

static void fail(j_common_ptr cinfo) { longjmp(((struct failure*)cinfo->err)->jump, 1); }

/* The same choice of reduction as the thumbnail renderer's. */
static unsigned shrink(unsigned long w, unsigned long h) {
    if (w <= 2 * BoxWidth && h <= 2 * BoxHeight) return 1;
    if (w <= 4 * BoxWidth && h <= 4 * BoxHeight) return 2;
    if (w <= 8 * BoxWidth && h <= 8 * BoxHeight) return 4;
    return 8;
}

static int decode(const char* path, JSAMPLE* rows, size_t capacity) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    struct jpeg_decompress_struct cinfo;
    struct failure err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = fail;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        fclose(f);
        return 0;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_EXT_BGR;
    cinfo.scale_num = 1;
    cinfo.scale_denom = shrink(cinfo.image_width, cinfo.image_height);
    if (cinfo.scale_denom > 1) cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    const size_t rowBytes = (size_t)cinfo.output_width * (size_t)cinfo.output_components;
    const int band = cinfo.rec_outbuf_height < 16 ? cinfo.rec_outbuf_height : 16;
    if (rowBytes * (size_t)band > capacity) longjmp(err.jump, 1);
    JSAMPROW pointers[16];
    for (int i = 0; i < band; ++i) pointers[i] = rows + rowBytes * (size_t)i;
    while (cinfo.output_scanline < cinfo.output_height)
        if (jpeg_read_scanlines(&cinfo, pointers, (JDIMENSION)band) == 0) longjmp(err.jump, 1);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    return 1;
}

int main(int argc, char** argv) {
    const size_t capacity = (size_t)64 << 20;
    JSAMPLE* rows = malloc(capacity);
    if (!rows) return 2;
    int done = 0;
    for (int i = 1; i < argc; ++i) done += decode(argv[i], rows, capacity);
    free(rows);
    printf("%d of %d\n", done, argc - 1);
    return done == argc - 1 ? 0 : 1;
}
