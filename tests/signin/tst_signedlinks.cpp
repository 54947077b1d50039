// The sign-in road end to end: sign in, user id from Graph, the tree filled and a folder opened from the
// Data Lake fake, then signed links for its rows: the signed-in user's credential gets a user delegation key from
// the Blob emulator over verified HTTPS, the container SAS made from it is checked by the emulator, and
// the real AzCopy downloads a file row ("copy") and a folder row ("sync") through the links. Rows whose
// names hold "#", "%", "?", spaces and non-ASCII letters go through the download request to both engines.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeWidget>
#include <QUrlQuery>
#include <QtTest/QTest>

#include "browserseam.h"
#include "common/datalakefake.h"
#include "common/recordingview.h"
#include "common/sharedkeyclient.h"
#include "common/testdata.h"
#include "common/testenv.h"
#include "common/testtokens.h"
#include "common/fakeenvironment.h"
#include "download/azcopy/azcopycommand.h"
#include "download/engines.h"
#include "download/transfers.h"
#include "signin/signedlinks.h"
#include "signin/signin.h"
#include "signin/storagetree.h"

using namespace signin;
using testsupport::DataLakeFake;

namespace {

const QString kOddFolder = QStringLiteral("f #%41?\u00fc 1");   // a folder row's name
// Blobs under "odd/": each name is a row of the tree except the decoys: "pA.txt" is what "p%41.txt" would
// name if its escape were read once too often, and a folder sharing the odd folder's name as a prefix.
const QMap<QString, QByteArray> kOddBlobs = {
    {QStringLiteral("a#1.txt"), "hash\n"},
    {QStringLiteral("p%41.txt"), "percent\n"},
    {QStringLiteral("pA.txt"), "decoy\n"},
    {QStringLiteral("q?.txt"), "question\n"},
    {QStringLiteral("p+l&e=s;c,o@m!(x)'$.txt"), "plus\n"},
    {QStringLiteral("sp ace \u00fc.txt"), testsupport::testBytes(70000, 7)},
    {kOddFolder + QStringLiteral("/x#1.txt"), "x\n"},
    {kOddFolder + QStringLiteral("/\u00fc %.txt"), "u\n"},
    {kOddFolder + QStringLiteral("/sub %/deep#.txt"), testsupport::testBytes(30000, 8)},
    {kOddFolder + QStringLiteral("0/z.txt"), "sibling\n"},
};
const QStringList kDecoys{QStringLiteral("pA.txt"), kOddFolder + QStringLiteral("0/z.txt")};

// Every file under a folder, by its path relative to the folder.
QMap<QString, QByteArray> filesUnder(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), testsupport::fileBytes(path));
    }
    return files;
}

// The screen's answers for a request in mode "sso" with `row` selected: its links made as the real
// screen makes them.
class TreeSelection : public FakeEnvironment {
public:
    std::function<download::SignedLinks()> makeLinks;
    download::SignedLinks signedLinksForSelection() override
    {
        calls << QStringLiteral("signedLinks");
        return makeLinks();
    }
};

} // namespace

class SignedLinksTest : public QObject {
    Q_OBJECT
    QString target;   // https://devstoreaccount1.blob.vellora.test:PORT/
    QString oid;
    BrowserSeam browser;
    std::shared_ptr<storage::TokenCredential> credential;
    QTreeWidget tree;
    QTreeWidgetItem *set1 = nullptr, *fileRow = nullptr, *emptyRow = nullptr, *oddRow = nullptr;
    QTreeWidgetItem *oddFolder = nullptr;   // "odd", opened
    QByteArray fileData = testsupport::testBytes(300 * 1024);
    QTemporaryDir work;   // working directory of the transfers: data/azcopy and the downloads

    QTreeWidgetItem *topLevelRow(const QString &name) const
    {
        const QList<QTreeWidgetItem *> rows = tree.findItems(name, Qt::MatchExactly, NameColumn);
        return rows.isEmpty() ? nullptr : rows.first();
    }

    static QTreeWidgetItem *childRow(QTreeWidgetItem *parent, const QString &name)
    {
        for (int i = 0; i < parent->childCount(); ++i) {
            if (parent->child(i)->text(NameColumn) == name)
                return parent->child(i);
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        VELLORA_REQUIRE_ENV(idp, "VELLORA_TEST_IDP");
        VELLORA_REQUIRE_ENV(https, "VELLORA_TEST_AZURITE_HTTPS_HOST");
        VELLORA_REQUIRE_ENV(azcopy, "VELLORA_TEST_AZCOPY");
        VELLORA_REQUIRE_ENV(dataLake, "VELLORA_TEST_DATALAKE");
        VELLORA_REQUIRE_ENV(graph, "VELLORA_TEST_GRAPH");
        VELLORA_REQUIRE_TEST_CA();
        target = https + QLatin1Char('/');
        credential = getEntraID(idp, testsupport::serviceEnv("VELLORA_TEST_TENANT_ID"),
                                testsupport::serviceEnv("VELLORA_TEST_CLIENT_ID"), browser.launcher());
        oid = readUserId(*credential, graph);

        testsupport::SharedKeyClient blobs(https);
        blobs.deleteContainer(QStringLiteral("data"));   // nothing left from an earlier run
        blobs.createContainer(QStringLiteral("data"));
        blobs.uploadBlob(QStringLiteral("data"), QStringLiteral("set1/data.bin"), fileData);
        blobs.uploadBlob(QStringLiteral("data"), QStringLiteral("set2/x.txt"), "x\n");
        blobs.uploadBlob(QStringLiteral("data"), QStringLiteral("set2/sub/y.txt"), "why\n");
        for (auto it = kOddBlobs.begin(); it != kOddBlobs.end(); ++it)
            blobs.uploadBlob(QStringLiteral("data"), QStringLiteral("odd/") + it.key(), it.value());

        // The same entries in the Data Lake view, so the rows come from a real fill and folder open.
        const QString acl = QStringLiteral("user::rwx,user:%1:r-x,group::r-x,other::---").arg(oid);
        QJsonArray entries{DataLakeFake::folder("set1", acl), DataLakeFake::file("set1/data.bin", fileData.size(), acl),
                           DataLakeFake::file("set1/empty", 0, acl), DataLakeFake::file("set1/a b?c#d.txt", 5, acl),
                           DataLakeFake::folder("set2", acl), DataLakeFake::file("set2/x.txt", 2, acl),
                           DataLakeFake::folder("set2/sub", acl), DataLakeFake::file("set2/sub/y.txt", 4, acl),
                           DataLakeFake::folder("odd", acl), DataLakeFake::folder("odd/" + kOddFolder, acl),
                           DataLakeFake::folder("odd/" + kOddFolder + "/sub %", acl)};
        for (auto it = kOddBlobs.begin(); it != kOddBlobs.end(); ++it) {
            if (!kDecoys.contains(it.key()))
                entries.append(DataLakeFake::file("odd/" + it.key(), it.value().size(), acl));
        }
        testsupport::DataLakeFake lake(dataLake);
        lake.putTree(QJsonObject{{"filesystem", "data"}, {"entries", entries}});
        configureTree(&tree);
        TreeContext context;
        context.credential = credential;
        context.userid = oid;
        context.data_lake_account = dataLake;
        context.containername = QStringLiteral("data");
        context.diagnostic = [](const QString &line) { QFAIL(qPrintable(line)); };
        dummy_sso_treeview(&tree, context);
        QCOMPARE(tree.topLevelItemCount(), 3);
        set1 = topLevelRow(QStringLiteral("set1"));
        oddFolder = topLevelRow(QStringLiteral("odd"));
        QVERIFY(set1 && oddFolder);
        context.diagnostic = {};
        expand_event(&tree, set1, context);
        expand_event(&tree, oddFolder, context);
        QCOMPARE(oddFolder->childCount(), 6);   // five files and the folder
        QCOMPARE(set1->childCount(), 3);
        fileRow = childRow(set1, QStringLiteral("data.bin"));
        emptyRow = childRow(set1, QStringLiteral("empty"));
        oddRow = childRow(set1, QStringLiteral("a b?c#d.txt"));
        QVERIFY(fileRow && emptyRow && oddRow);
        QCOMPARE(emptyRow->text(TypeColumn), QStringLiteral("Folder"));

        QVERIFY(work.isValid());
        QVERIFY(QDir(work.path()).mkpath(QStringLiteral("data")));
        QVERIFY(QFile::link(azcopy, work.filePath(QStringLiteral("data/") + *download::azcopyExecutableName(download::operatingSystemName()))));
        QVERIFY(QDir::setCurrent(work.path()));
        // AzCopy trusts the emulator's certificate through its own environment; its logs stay here.
        qputenv("SSL_CERT_FILE", qgetenv("VELLORA_TEST_CA"));
        qputenv("AZCOPY_LOG_LOCATION", work.filePath(QStringLiteral("azlogs")).toUtf8());
        qputenv("AZCOPY_JOB_PLAN_LOCATION", work.filePath(QStringLiteral("azplans")).toUtf8());
    }

    // The link forms: container SAS, read and list, now to now + 48 h, each name of the path
    // percent-encoded; the folder flag; no second browser sign-in; a new SAS for each request.
    void linkForms()
    {
        const download::SignedLinks file = makeSignedLinks(&tree, fileRow, *credential, target, "data");
        const QString base = target + QStringLiteral("data/set1/data.bin");
        QVERIFY2(file.fileLink.startsWith(base + QLatin1Char('?')), qPrintable(file.fileLink));
        const QString sas = file.fileLink.mid(base.size() + 1);
        QCOMPARE(file.folderLink, base + QStringLiteral("/?") + sas);
        QVERIFY(!file.isFolder);

        const QUrlQuery query(sas);
        QCOMPARE(query.queryItemValue("sr"), QStringLiteral("c"));
        QCOMPARE(query.queryItemValue("sp"), QStringLiteral("rl"));
        QCOMPARE(query.queryItemValue("skoid"), oid);
        const QDateTime st = QDateTime::fromString(query.queryItemValue("st", QUrl::FullyDecoded), Qt::ISODate);
        const QDateTime se = QDateTime::fromString(query.queryItemValue("se", QUrl::FullyDecoded), Qt::ISODate);
        QVERIFY(st.isValid() && se.isValid());
        QCOMPARE(st.secsTo(se), 48 * 3600);
        QVERIFY(qAbs(st.secsTo(QDateTime::currentDateTimeUtc())) < 60);

        QVERIFY(makeSignedLinks(&tree, set1, *credential, target, "data").isFolder);
        QVERIFY(makeSignedLinks(&tree, emptyRow, *credential, target, "data").isFolder);   // zero-length file
        const download::SignedLinks odd = makeSignedLinks(&tree, oddRow, *credential, target, "data");
        QVERIFY2(odd.fileLink.startsWith(target + QStringLiteral("data/set1/a%20b%3Fc%23d.txt?")), qPrintable(odd.fileLink));
        const download::SignedLinks folder = makeSignedLinks(&tree, childRow(oddFolder, kOddFolder), *credential, target, "data");
        QVERIFY2(folder.folderLink.startsWith(target + QStringLiteral("data/odd/f%20%23%2541%3F%C3%BC%201/?")),
                 qPrintable(folder.folderLink));

        QThread::msleep(1100);   // a new start time, so a new key and signature
        const download::SignedLinks again = makeSignedLinks(&tree, fileRow, *credential, target, "data");
        QVERIFY(again.fileLink != file.fileLink);
        QCOMPARE(browser.launches, 1);
    }

    void fileRowDownloadedByAzcopy()
    {
        const download::SignedLinks links = makeSignedLinks(&tree, fileRow, *credential, target, "data");
        RecordingView view;
        download::DownloadFlags flags;
        const QString destination = work.filePath(QStringLiteral("out/data.bin"));
        QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("out"))));
        download::azcopyDownload(links.fileLink, destination, false, {}, view, flags);
        QVERIFY2(view.warnings().isEmpty(), qPrintable(view.warnings().join('\n')));
        QVERIFY(testsupport::fileBytes(destination) == fileData);
        QVERIFY2(!view.logText().contains(QStringLiteral("sig=") + QUrlQuery(links.fileLink.section('?', 1))
                                                                         .queryItemValue("sig")),
                 "the log shows the signature");
    }

    void folderRowSyncedByAzcopy()
    {
        QTreeWidgetItem *set2 = topLevelRow(QStringLiteral("set2"));
        const download::SignedLinks links = makeSignedLinks(&tree, set2, *credential, target, "data");
        QVERIFY(links.isFolder);
        RecordingView view;
        download::DownloadFlags flags;
        const QString destination = work.filePath(QStringLiteral("set2copy"));
        QVERIFY(QDir().mkpath(destination));
        download::azcopyDownload(links.folderLink, destination, true, {}, view, flags);
        QVERIFY2(view.warnings().isEmpty(), qPrintable(view.warnings().join('\n')));
        QCOMPARE(testsupport::fileBytes(destination + QStringLiteral("/x.txt")), QByteArray("x\n"));
        QCOMPARE(testsupport::fileBytes(destination + QStringLiteral("/sub/y.txt")), QByteArray("why\n"));
    }

    // A row whose name holds "#", "%", "?", other characters with a meaning in URLs, spaces or non-ASCII
    // letters, downloaded as the screen does it (signed links, size test, dialog, worker) by either engine:
    // exactly that entry arrives, the save-as dialog proposes its name, and a folder row brings exactly the
    // files under it.
    void oddNamesThroughTheRequest_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("useAzcopy");
        const QStringList names{QStringLiteral("a#1.txt"), QStringLiteral("p%41.txt"), QStringLiteral("q?.txt"),
                                QStringLiteral("p+l&e=s;c,o@m!(x)'$.txt"), QStringLiteral("sp ace \u00fc.txt"), kOddFolder};
        for (int i = 0; i < names.size(); ++i) {
            QTest::addRow("AzCopy, %s", qPrintable(names[i])) << names[i] << true;
            QTest::addRow("built-in, %s", qPrintable(names[i])) << names[i] << false;
        }
    }

    void oddNamesThroughTheRequest()
    {
        QFETCH(QString, name);
        QFETCH(bool, useAzcopy);
        QTreeWidgetItem *row = childRow(oddFolder, name);
        QVERIFY(row);
        const bool isFolder = name == kOddFolder;
        QMap<QString, QByteArray> expected;
        for (auto it = kOddBlobs.begin(); it != kOddBlobs.end(); ++it) {
            if (!isFolder && it.key() == name)
                expected.insert(QStringLiteral("saved.bin"), it.value());
            else if (isFolder && it.key().startsWith(name + QLatin1Char('/')))
                expected.insert(it.key().mid(name.size() + 1), it.value());
        }

        const QString destination = work.filePath(
            QStringLiteral("odd-%1-%2").arg(useAzcopy ? QStringLiteral("azcopy") : QStringLiteral("builtin")).arg(qHash(name)));
        QVERIFY(QDir().mkpath(destination));
        TreeSelection env;
        env.mode = QStringLiteral("sso");
        env.selection = isFolder ? QStringLiteral("folder") : QStringLiteral("file");
        env.makeLinks = [&] { return makeSignedLinks(&tree, row, *credential, target, "data"); };
        env.folderAnswer = destination;
        env.fileAnswer = destination + QStringLiteral("/saved.bin");   // a name every file system takes
        RecordingView view;
        download::DownloadFlags flags;
        download::onDownloadButtonClick(env, view, view, flags, [&] {
            download::TransferOptions options;
            options.useAzcopy = useAzcopy;
            return options;
        }());
        QTRY_COMPARE_WITH_TIMEOUT(download::runningTransfers(), 0, 120000);

        QCOMPARE(env.calls, QStringList({QStringLiteral("signedLinks"),
                                         isFolder ? QStringLiteral("pickFolder") : QStringLiteral("saveAs:") + name}));
        QCOMPARE(env.diagnostics, QStringList());   // the size test found the file by its link
        QVERIFY2(view.warnings().isEmpty(), qPrintable(view.warnings().join('\n') + view.logText()));
        const QMap<QString, QByteArray> arrived = filesUnder(destination);
        QVERIFY2(arrived.keys() == expected.keys(), qPrintable(arrived.keys().join(" | ") + "\n" + view.logText()));
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QVERIFY2(arrived.value(it.key()) == it.value(), qPrintable(it.key() + " differs"));
    }

    // The Blob service refuses the key (here: a token for another audience); no links, no token in the text.
    void refusedDelegationKey()
    {
        testsupport::TokenClaims claims;
        claims.audience = QStringLiteral("https://elsewhere.example");
        testsupport::FakeCredential wrong(claims);
        QString text;
        try {
            makeSignedLinks(&tree, fileRow, wrong, target, "data");
        } catch (const std::exception &e) {
            text = QString::fromUtf8(e.what());
        }
        QVERIFY2(text.contains(QStringLiteral("403")) || text.contains(QStringLiteral("401")), qPrintable(text));
        QVERIFY(!text.contains(wrong.token(storage::storageScope())));
    }
};

QTEST_MAIN(SignedLinksTest)
#include "tst_signedlinks.moc"
