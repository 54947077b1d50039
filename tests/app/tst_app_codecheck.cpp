// Codes that cannot work are explained before any dialog: the request's "Error" box with the reason
// under its message, from the code's own times and from how the service refused it; nothing is asked
// and nothing started. Codes pasted with a line end or spaces around them work.
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <QDateTime>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include "app/buttonrow.h"
#include "app/downloadscreen.h"
#include "app/filedialogs.h"
#include "app/handlers.h"
#include "app/screenview.h"
#include "app/splashscreen.h"
#include "apptestkit.h"
#include "storage/retrypolicy.h"
#include "storage/sasvalidity.h"

using download::Button;

namespace {

// A stand-in Blob service on its own thread that answers every request alike: `status`, the error
// code (on HEAD only where `codeOnHead`), and its clock `clockOffsetSecs` away from ours.
class AnsweringService {
public:
    int status = 200;
    QByteArray errorCode;
    bool codeOnHead = true;
    qint64 clockOffsetSecs = 0;

    AnsweringService()
    {
        std::promise<quint16> bound;
        std::future<quint16> port = bound.get_future();
        m_thread = std::thread([this, &bound] { serve(bound); });
        m_port = port.get();
    }
    ~AnsweringService()
    {
        m_stop = true;
        m_thread.join();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QStringList verbs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_verbs;
    }

private:
    void serve(std::promise<quint16> &bound)
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        bound.set_value(server.serverPort());
        while (!m_stop) {
            if (!server.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            QByteArray head;
            while (!head.contains("\r\n\r\n") && socket->waitForReadyRead(2000))
                head += socket->readAll();
            const QByteArray verb = head.left(head.indexOf(' '));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_verbs << QString::fromLatin1(verb);
            }
            const QDateTime clock = QDateTime::currentDateTimeUtc().addSecs(clockOffsetSecs);
            QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) + (status < 300 ? " OK" : " Refused")
                                + "\r\nDate: " + QLocale::c().toString(clock, "ddd, dd MMM yyyy HH:mm:ss").toLatin1()
                                + " GMT\r\nConnection: close\r\n";
            if (!errorCode.isEmpty() && (verb != "HEAD" || codeOnHead))
                answer += "x-ms-error-code: " + errorCode + "\r\n";
            if (status < 300)
                answer += "Content-Length: 10\r\n\r\n";
            else
                answer += "Content-Length: 0\r\n\r\n";
            socket->write(answer);
            socket->waitForBytesWritten(2000);
            socket->disconnectFromHost();
        }
    }

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    quint16 m_port = 0;
    std::mutex m_mutex;
    QStringList m_verbs;
};

QString isoTime(const QDateTime &t) { return t.toUTC().toString(Qt::ISODate); }

// A code for `path` valid from `start` to `expiry`.
QString code(const QString &base, const QString &path, const QDateTime &start, const QDateTime &expiry)
{
    QUrlQuery q;
    q.addQueryItem("sv", "2022-11-02");
    if (start.isValid())
        q.addQueryItem("st", isoTime(start));
    q.addQueryItem("se", isoTime(expiry));
    q.addQueryItem("sr", "b");
    q.addQueryItem("sp", "r");
    q.addQueryItem("sig", "c2lnbmF0dXJl");
    return base + path + "?" + q.toString(QUrl::FullyEncoded);
}

const char *const kBlobMessage = "Could not find a valid Azure Blob file at this URL, wrong link or access expired";
const char *const kFolderMessage =
    "Could not find a valid Azure Container folder at this URL, wrong link or access expired";

struct Window {
    ShellFixture f;
    vellora::ScreenView view{f.main->downloadScreen(), f.main->window()};
    CountingDialogs dialogs;
    vellora::Handlers handlers{f.state, *f.main, view, dialogs, [](const QUrl &) { return false; }};
    vellora::DownloadScreen *d = f.main->downloadScreen();
    Window() { f.main->splashDownloadCodeClick(); }
};

} // namespace

class CodeCheckTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        storage::RetryPolicy quick;
        quick.attempts = 1;
        quick.stallTimeout = std::chrono::milliseconds(10000);
        storage::RetryPolicy::setStandard(quick);
    }

    void refusedCodes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("errorCode");
        QTest::addColumn<bool>("codeOnHead");
        QTest::addColumn<qint64>("clockOffset");
        QTest::addColumn<qint64>("startOffset");    // the code's st from now; 0: none
        QTest::addColumn<qint64>("expiryOffset");   // its se from now
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("serviceUp");
        QTest::addColumn<QString>("detail");        // {se} and {st}: the code's times in local time and UTC
        const QByteArray auth = "AuthenticationFailed";
        const QString answered = QStringLiteral(" (The service answered 403 AuthenticationFailed.)");
        const QString notValid = QStringLiteral(
            "The service does not take this download code: it is not valid, or it was cut short or changed when it "
            "was copied. Copy it again whole, or ask for a new code.");
        QTest::newRow("expired") << 403 << auth << true << qint64(0) << qint64(0) << qint64(-3600) << false << true
                                 << "This download code expired on {se}. Ask for a new code." + answered;
        QTest::newRow("not yet valid")
            << 403 << auth << true << qint64(0) << qint64(7200) << qint64(86400) << false << true
            << "This download code is valid from {st}. Check that your computer's clock is right." + answered;
        QTest::newRow("cut signature, code only in a read's answer")
            << 403 << auth << false << qint64(0) << qint64(0) << qint64(86400) << false << true << notValid + answered;
        QTest::newRow("no read permission")
            << 403 << QByteArray("AuthorizationPermissionMismatch") << true << qint64(0) << qint64(0) << qint64(86400)
            << false << true
            << "This download code does not allow reading. Ask for a code that does. (The service answered 403 "
               "AuthorizationPermissionMismatch.)";
        QTest::newRow("no such blob")
            << 404 << QByteArray("BlobNotFound") << false << qint64(0) << qint64(0) << qint64(86400) << false << true
            << "Nothing is at this address: the file or folder may have been moved or deleted, or the code was cut "
               "short. (The service answered 404 BlobNotFound.)";
        QTest::newRow("no service") << 0 << QByteArray() << true << qint64(0) << qint64(0) << qint64(86400) << false
                                    << false
                                    << "The service could not be reached: check the network connection, or try "
                                       "again later.";
        // Our clock is 10 minutes behind: by the service's clock the code expired 5 minutes ago.
        QTest::newRow("clock ten minutes off")
            << 403 << auth << true << qint64(600) << qint64(0) << qint64(300) << false << true
            << "This download code expired on {se}. Ask for a new code. This computer's clock is 10 minutes behind "
               "the service's." + answered;
        QTest::newRow("folder code expired")
            << 403 << auth << true << qint64(0) << qint64(0) << qint64(-60) << true << true
            << "This download code expired on {se}. Ask for a new code." + answered;
        QTest::newRow("folder code, no container")
            << 404 << QByteArray("ContainerNotFound") << true << qint64(0) << qint64(0) << qint64(86400) << true << true
            << "Nothing is at this address: the file or folder may have been moved or deleted, or the code was cut "
               "short. (The service answered 404 ContainerNotFound.)";
    }

    void refusedCodes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, errorCode);
        QFETCH(bool, codeOnHead);
        QFETCH(qint64, clockOffset);
        QFETCH(qint64, startOffset);
        QFETCH(qint64, expiryOffset);
        QFETCH(bool, folder);
        QFETCH(bool, serviceUp);
        QFETCH(QString, detail);

        AnsweringService service;
        service.status = status;
        service.errorCode = errorCode;
        service.codeOnHead = codeOnHead;
        service.clockOffsetSecs = clockOffset;
        QString base = service.base();
        if (!serviceUp) {
            QTcpServer closed;   // a port that was free a moment ago and has nobody listening now
            closed.listen(QHostAddress::LocalHost);
            base = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        }
        const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(60).toUTC();
        const QDateTime start = startOffset ? now.addSecs(startOffset) : QDateTime();
        const QDateTime expiry = now.addSecs(expiryOffset);
        const QString link = code(base, folder ? "/data" : "/data/runs/run 1.bin", start, expiry);
        detail.replace("{se}", storage::localAndUtcText(storage::sasValidity(QUrl(link)).expiry));
        if (start.isValid())
            detail.replace("{st}", storage::localAndUtcText(storage::sasValidity(QUrl(link)).start));

        Window w;
        w.d->entry()->setText(link);
        BoxCloser closer;
        QTest::mouseClick(w.d->button(Button::Download), Qt::LeftButton);
        QCOMPARE(closer.seen, QStringList{QStringLiteral("Error|") + (folder ? kFolderMessage : kBlobMessage)});
        QCOMPARE(closer.details, QStringList{detail});
        QCOMPARE(w.dialogs.asked, 0);                               // before any dialog
        QVERIFY(w.d->button(Button::Download)->isEnabled());       // nothing started
        QVERIFY(!w.d->buttonRow().isShown(w.d->button(Button::Pause)));
        if (serviceUp && !codeOnHead)
            QCOMPARE(service.verbs(), (QStringList{"HEAD", "GET"}));   // the read names the code
    }

    // A code that the service takes goes on as before, also when pasted with a line end and spaces.
    void pastedCodeIsTrimmed()
    {
        AnsweringService service;
        const QString link = code(service.base(), "/data/runs/run%201.bin", {},
                                  QDateTime::currentDateTimeUtc().addDays(1));
        Window w;
        w.d->entry()->setText("  " + link + "\r\n");
        BoxCloser closer;
        QTest::mouseClick(w.d->button(Button::Download), Qt::LeftButton);
        QVERIFY2(closer.seen.isEmpty(), qPrintable(closer.seen.join('\n')));
        QCOMPARE(w.dialogs.proposed, QStringList{"run 1.bin"});
        QCOMPARE(service.verbs(), QStringList{"HEAD"});
    }

    // A Resume whose code has expired meanwhile offers Resume again, and the destination is still known.
    void refusedResumeOffersResumeAgain()
    {
        AnsweringService service;
        service.status = 403;
        service.errorCode = "AuthenticationFailed";
        Window w;
        w.d->entry()->setText(code(service.base(), "/data/a.bin", {}, QDateTime::currentDateTimeUtc().addSecs(-60)));
        w.f.state.flags.setSaveDirectoryResume(w.f.dir.filePath("a.bin"));
        w.view.showButton(Button::Resume, download::Placement::Default);
        BoxCloser closer;
        QTest::mouseClick(w.d->button(Button::Resume), Qt::LeftButton);
        QCOMPARE(closer.seen.size(), 1);
        QVERIFY(closer.details.value(0).startsWith("This download code expired on"));
        QCOMPARE(rowTexts(w.d), (QStringList{"Download Now", "Resume"}));
        QCOMPARE(w.f.state.flags.saveDirectoryResume(), w.f.dir.filePath("a.bin"));
        QCOMPARE(w.f.state.flags.resumeRequested.load(), 0);
    }
};

QTEST_MAIN(CodeCheckTest)
#include "tst_app_codecheck.moc"
