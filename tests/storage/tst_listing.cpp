// List Blobs as a stream against the stand-in listing service: listings that would never end fail and
// name why, a long run of empty pages that does end is fine, a page of 100,000 entries is read entry by
// entry, names listed twice are handed over as listed, and a malformed entry fails the listing.
#include <QtTest>

#include "common/listingfake.h"
#include "common/testenv.h"
#include "storage/blobclient.h"
#include "storage/storageerror.h"

namespace {

struct Listed {
    qint64 entries = 0;
    qint64 batches = 0;
    int largestBatch = 0;
    QString firstName;
    QString lastName;
    QString error;
    QStringList unusable;   // entries handed over marked as not to be downloaded
};

Listed listAll(const QString &link, const QString &container, int pageSize)
{
    Listed out;
    try {
        storage::listBlobPages(QUrl(link), container, QString(), [&](const QVector<storage::BlobItem> &batch) {
            if (out.entries == 0 && !batch.isEmpty())
                out.firstName = batch.first().name;
            out.entries += batch.size();
            ++out.batches;
            out.largestBatch = qMax(out.largestBatch, int(batch.size()));
            if (!batch.isEmpty())
                out.lastName = batch.last().name;
            for (const storage::BlobItem &item : batch) {
                if (!item.unusable.isEmpty())
                    out.unusable << item.name;
            }
            return true;
        }, pageSize);
    } catch (const storage::StorageError &e) {
        out.error = e.text();
    }
    return out;
}

} // namespace

class TestListing : public QObject {
    Q_OBJECT
private slots:
    void listings_data();
    void listings();
    void takerStopsMidPage();
};

void TestListing::listings_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<qint64>("entries");   // handed over
    QTest::addColumn<QString>("error");     // a regular expression; empty: no failure
    QTest::addColumn<int>("pages");         // pages asked for
    QTest::newRow("pages in order") << "sorted-25-10" << 10 << qint64(25) << QString() << 3;
    QTest::newRow("one page of 100,000") << "onepage-100000-64" << 0 << qint64(100000) << QString() << 1;
    QTest::newRow("markers that cycle") << "cycle-0-10" << 4 << qint64(12)
                                        << "continuation marker \"B\" again \\(page 3\\)" << 3;
    QTest::newRow("empty pages for ever")
        << "endless-0-10" << 0 << qint64(0) << "answered 1000 empty pages in a row" << 1000;
    QTest::newRow("999 empty pages, then a blob") << "empty-999-10" << 0 << qint64(1) << QString() << 1000;
    QTest::newRow("names listed twice, as listed") << "dupes-5-10" << 3 << qint64(10) << QString() << 4;
    // An entry with a length no blob can have is handed over marked; the listing goes on.
    QTest::newRow("negative size") << "negsize-4-10" << 0 << qint64(4) << QString() << 1;
    QTest::newRow("huge size") << "hugesize-4-10" << 0 << qint64(4) << QString() << 1;
    QTest::newRow("size not a number") << "textsize-4-10" << 0 << qint64(4) << QString() << 1;
    QTest::newRow("a later page refused") << "failpage-8-10" << 5 << qint64(5) << "HTTP 403.*AuthenticationFailed" << 2;
    QTest::newRow("no such container") << "nothing" << 0 << qint64(0) << "HTTP 404.*ContainerNotFound" << 1;
}

void TestListing::listings()
{
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_LISTING");
    QFETCH(QString, container);
    QFETCH(int, pageSize);
    QFETCH(qint64, entries);
    QFETCH(QString, error);
    QFETCH(int, pages);
    testsupport::ListingFake fake(endpoint);
    fake.resetStats();

    const Listed got = listAll(fake.link(container), container, pageSize);

    QCOMPARE(got.entries, entries);
    QCOMPARE(got.unusable, container.contains("size-") ? QStringList{"f00000002.bin"} : QStringList());
    if (error.isEmpty())
        QVERIFY2(got.error.isEmpty(), qPrintable(got.error));
    else
        QVERIFY2(got.error.contains(QRegularExpression(error)), qPrintable(got.error));
    QCOMPARE(fake.stats().value("list").toInt(), pages);
    // Handed over while the page comes in, a few hundred at a time.
    QVERIFY2(got.largestBatch <= 500, qPrintable(QString::number(got.largestBatch)));
    if (container.startsWith("onepage")) {
        QCOMPARE(got.firstName, testsupport::ListingFake::blobName(0));
        QCOMPARE(got.lastName, testsupport::ListingFake::blobName(99999));
    }
}

// A taker that wants no more ends the listing at once, in the middle of a long page.
void TestListing::takerStopsMidPage()
{
    VELLORA_REQUIRE_ENV(endpoint, "VELLORA_TEST_LISTING");
    testsupport::ListingFake fake(endpoint);
    const QString container = QStringLiteral("onepage-100000-64");
    qint64 taken = 0;
    int calls = 0;
    storage::listBlobPages(QUrl(fake.link(container)), container, QString(), [&](const QVector<storage::BlobItem> &batch) {
        taken += batch.size();
        ++calls;
        return false;
    });
    QCOMPARE(calls, 1);
    QVERIFY(taken > 0 && taken <= 500);
}

QTEST_GUILESS_MAIN(TestListing)
#include "tst_listing.moc"
