/*
 * Prepares a test process and the programs it starts. The retry policy and the CA list are
 * process-wide defaults, so set them before the network calls that should use them; the child
 * environment is only a returned copy.
 */
#include "common/testenv.h"

#include <QSslCertificate>
#include <QSslConfiguration>

namespace testsupport {

void useQuickRetries(int attempts, std::chrono::milliseconds stallTimeout, std::chrono::milliseconds busyPatience)
{
    storage::RetryPolicy quick;
    quick.attempts = attempts;
    quick.busyPatience = busyPatience;
    quick.stallTimeout = stallTimeout;
    quick.firstDelay = std::chrono::milliseconds(1);
    quick.longestDelay = std::chrono::milliseconds(50);
    storage::RetryPolicy::setStandard(quick);
}

QString serviceEnv(const char *name)
{
    return qEnvironmentVariable(name);
}

bool trustTestCa()
{
    const QString path = serviceEnv("VELLORA_TEST_CA");
    if (path.isEmpty())
        return false;
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certs.isEmpty())
        return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    for (const QSslCertificate &c : certs) {
        // Skipping certificates already present lets every test call this without growing the
        // list.
        if (!cas.contains(c))
            cas << c;
    }
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

QProcessEnvironment commandLineEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no display variables left, the child cannot open a window on the desktop.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("HOME", home);
    // If set, this would take precedence over HOME and lead the child to the user's real cache.
    env.remove("XDG_CACHE_HOME");
    return env;
}

} // namespace testsupport
