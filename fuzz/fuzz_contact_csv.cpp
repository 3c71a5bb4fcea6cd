// CSV exports of address books: any bytes read without harm into clean entries.

#include "fuzz_contact_import.h"
#include "mail/ContactCsv.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CheckImportedContacts(velmora::ReadContactCsv(bytes));
    return 0;
}
