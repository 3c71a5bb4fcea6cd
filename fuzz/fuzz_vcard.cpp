// vCard files: any bytes read without harm into clean entries.

#include "fuzz_contact_import.h"
#include "mail/VCard.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CheckImportedContacts(velmora::ReadVCards(bytes));
    return 0;
}
