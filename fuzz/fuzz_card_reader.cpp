#include "card/CardFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString error;
    auto info = velmora::ParseCard(reinterpret_cast<const char*>(data), int64_t(size), &error);
    if (info) {
        // Every block the reader accepts must lie inside the content.
        for (const auto* b : {&info->cover, &info->music, &info->background, &info->text, &info->voice, &info->module})
            if (b->offset < 0 || b->size < 0 || b->offset + b->size > info->trailerOffset) __builtin_trap();
    }
    return 0;
}
