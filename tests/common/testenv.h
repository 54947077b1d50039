#pragma once

#include <QProcessEnvironment>
#include <QString>

#include "storage/retrypolicy.h"
#include <QtTest/QTest>

namespace testsupport {

// The value of an environment variable that services.sh exports, or "" when it is not set.
QString serviceEnv(const char *name);

// Adds the certificate of the HTTPS test services (VELLORA_TEST_CA) to the default CA list of this
// process, so TLS checks stay on and pass. Returns false when VELLORA_TEST_CA is unset or unreadable.
bool trustTestCa();

// Makes the storage calls of this process retry quickly: `attempts` tries, millisecond back-off and the
// given stall timeout (generous enough for a loaded test machine unless a test wants stalls to fire);
// a busy service is tried again for `busyPatience` beyond those attempts (none by default).
// The environment a test runs the real program's command line in: this one's, without a display, with
// `home` as its home (its settings and caches there).
QProcessEnvironment commandLineEnvironment(const QString &home);

void useQuickRetries(int attempts = 3, std::chrono::milliseconds stallTimeout = std::chrono::seconds(20),
                     std::chrono::milliseconds busyPatience = std::chrono::milliseconds(0));

} // namespace testsupport

// Declares `QString var` holding the environment variable NAME, or skips the test when it is unset.
#define VELLORA_REQUIRE_ENV(var, NAME)                                                                   \
    const QString var = testsupport::serviceEnv(NAME);                                                   \
    if (var.isEmpty())                                                                                   \
        QSKIP(NAME " is not set: start the test services (tests/services/services.sh) or use ./test.sh")

// Skips the test unless the test CA could be trusted.
#define VELLORA_REQUIRE_TEST_CA()                                                                        \
    if (!testsupport::trustTestCa())                                                                     \
        QSKIP("VELLORA_TEST_CA is not set or unreadable: start the test services first")

// Runs the statements and fails the test with the text of any exception they throw (instead of ending
// the whole test program).
#define VELLORA_NO_THROW(...)                                                                            \
    do {                                                                                                 \
        try {                                                                                            \
            __VA_ARGS__;                                                                                 \
        } catch (const std::exception &e_) {                                                             \
            QFAIL(e_.what());                                                                            \
        }                                                                                                \
    } while (false)
