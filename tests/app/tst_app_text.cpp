// Pure functions of the shell: window centring, resource lookup and the help texts.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "app/geometry.h"
#include "app/helptext.h"
#include "app/resources.h"

using vellora::Settings;

// Compares window centring, resource lookup and help texts with exact expected values, with no
// window or service involved. The centring cases are rows of a data table run through one
// comparison. The path test moves the process's working directory and puts it back. The two text
// tests feed one made-up set of settings to the help and troubleshooting functions and compare the
// joined result line by line, so that blank lines and trailing spaces count too.
class TextTest : public QObject {
    Q_OBJECT

    static Settings settings()
    {
        // The expected texts below repeat these values literally, so a change here needs the same
        // change there. The %3D in the link must come out unchanged; a later QString::arg() call
        // on text already holding it would take %3 for a place marker.
        Settings s;
        s.support_email = QStringLiteral("help@facility.test");
        s.account_domain = QStringLiteral("brenmoor.test");
        s.example_download_code = QStringLiteral("https://a.blob.core.windows.net/data/test.txt?sp=r&sig=x%3D");
        return s;
    }
    static QString q(const QString &s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

private slots:
    void centring_data()
    {
        QTest::addColumn<int>("ws");
        QTest::addColumn<int>("wh");
        QTest::addColumn<QPoint>("corner");
        // The expected corners fit a window of 900x768: (1920 - 900) / 2 = 510 and (1080 - 768) /
        // 2 = 156.
        QTest::newRow("1920x1080") << 1920 << 1080 << QPoint(510, 156);
        QTest::newRow("1366x768") << 1366 << 768 << QPoint(233, 0);
        QTest::newRow("1365x767 truncates") << 1365 << 767 << QPoint(232, 0);
        QTest::newRow("800x600 negative kept") << 800 << 600 << QPoint(-50, -84);
        // Separates truncation from rounding down: (899 - 900) / 2 is -0.5, which must give 0 and
        // not -1. In the next row -3 / 2 must give -1, not -2.
        QTest::newRow("899x767 truncates toward zero") << 899 << 767 << QPoint(0, 0);
        QTest::newRow("897x765") << 897 << 765 << QPoint(-1, -1);
    }
    void centring()
    {
        QFETCH(int, ws);
        QFETCH(int, wh);
        QFETCH(QPoint, corner);
        QCOMPARE(vellora::centredOrigin(ws, wh), corner);
    }

    void resourcePathFollowsTheWorkingDirectory()
    {
        const QString before = QDir::currentPath();
        QTemporaryDir a, b;
        QDir::setCurrent(a.path());
        // Expects native separators up to the working directory, but a forward slash after "data"
        // on every platform. The expectation uses currentPath() because the system may report a
        // temporary folder under another spelling than a.path().
        QCOMPARE(vellora::resource_path("image_only.png"),
                 QDir::toNativeSeparators(QDir::currentPath()) + QDir::separator() + "data/image_only.png");
        // A second folder shows that the path is worked out on each call, not remembered from the
        // first.
        QDir::setCurrent(b.path());
        QVERIFY(vellora::resource_path("x").startsWith(QDir::toNativeSeparators(QDir::currentPath()) + QDir::separator() + "data/"));
        // Leaves the temporary folders before they are removed at the end of the scope.
        QDir::setCurrent(before);
    }

    void ssoTextLineForLine()
    {
        const Settings s = settings();
        const QStringList expected = {
            "Brenmoor SSO Instructions",
            "        ",
            "1. Login with your brenmoor.test account by clicking " + q("Brenmoor Login (SSO)") + " on the main window.",
            "",
            "2. Click on the file or folder you wish to download",
            "",
            "3. Click " + q("Download Now"),
            "",
            "",
            "Brenmoor SSO Troubleshooting and FAQ",
            "",
            q("Download failed"),
            "",
            "Check that you have space on your drive available for the size of the download. Check that you have "
            "permissions to download to that location.",
            "",
            q("Authorization Header Mismatch"),
            "",
            "Your permissions are incorrectly configured, or the file no longer exists. Request support from "
            "help@facility.test",
            "",
            q("No files are visible"),
            "",
            "If you can't see any files, you have not been assigned permissions to view files. Request support "
            "from help@facility.test",
        };
        const QString help = vellora::helptext("sso", s);
        // Splitting text that ends in a newline yields an extra empty last piece, hence ten. The
        // troubleshooting heading therefore starts a line of its own when the two are joined.
        QCOMPARE(help.split('\n').size(), 10);   // nine lines, the last one ended
        QCOMPARE((help + vellora::troubleshooting("sso", s)).split('\n'), expected);
        QVERIFY(!vellora::troubleshooting("sso", s).endsWith('\n'));
    }

    void codeTextLineForLine()
    {
        const Settings s = settings();
        const QStringList expected = {
            "Easy Download Code Instructions",
            "",
            "1. Copy the download code provided to you (typically by email). It will be a link that looks like this:",
            "\thttps://a.blob.core.windows.net/data/test.txt?sp=r&sig=x%3D",
            "    ",
            "2. Paste the download code into the entry box labeled " + q("Download code here:"),
            "",
            "3. Press " + q("Download Now") + ".",
            "",
            "Easy Download Code Troubleshooting and FAQ",
            "",
            q("Download failed"),
            "",
            "Check that you have space on your drive available for the size of the download. Check that you have "
            "permissions to download to that location.",
            "",
            q("Authorization Header Mismatch"),
            "",
            "Your download code may have expired, or is incorrectly copied. If you are still within our data "
            "retention period, request a new download code from help@facility.test",
            "        ",
        };
        // The last expected entry is eight spaces, so this text ends in spaces with no newline
        // after them.
        QCOMPARE((vellora::helptext("code", s) + vellora::troubleshooting("code", s)).split('\n'), expected);
    }
};

QTEST_GUILESS_MAIN(TextTest)
#include "tst_app_text.moc"
