#pragma once
// Sound tests that need a sound server or a speech tool skip themselves where there is none,
// as on a developer's machine outside scripts/with-services. Where ./test has installed and
// started both (it sets VELMORA_REQUIRE_SOUND), their absence is a failure, not a skip.

#include <QtGlobal>

namespace velmora::testing {
inline bool SoundRequired() { return !qEnvironmentVariableIsEmpty("VELMORA_REQUIRE_SOUND"); }
}  // namespace velmora::testing

// GoogleTest: ends the test as skipped, or as failed when sound is required.
#define SOUND_SKIP_OR_FAIL(message)                                          \
    do {                                                                     \
        if (::velmora::testing::SoundRequired())                             \
            FAIL() << message << " (VELMORA_REQUIRE_SOUND is set)";          \
        else                                                                 \
            GTEST_SKIP() << message;                                         \
    } while (0)

// Qt Test: the same for a test function.
#define SOUND_QSKIP_OR_FAIL(message)                                         \
    do {                                                                     \
        if (::velmora::testing::SoundRequired())                             \
            QFAIL(message " (VELMORA_REQUIRE_SOUND is set)");                \
        else                                                                 \
            QSKIP(message);                                                  \
    } while (0)
