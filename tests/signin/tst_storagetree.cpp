// The storage tree end to end: the signed-in user's credential (fake identity provider), the user id from
// Graph, and List Paths / Get Access Control on the fake Data Lake endpoint.
#include <QJsonArray>
#include <QScopeGuard>
#include <QSet>
#include <QTreeWidget>
#include <QtTest/QTest>

#include "browserseam.h"
#include "common/datalakefake.h"
#include "common/testenv.h"
#include "signin/signin.h"
#include "signin/storagetree.h"

using namespace signin;
using testsupport::DataLakeFake;

namespace {

QStringList rowTexts(QTreeWidgetItem *row)
{
    return {row->text(NameColumn), row->text(TypeColumn), row->text(SizeColumn)};
}

QList<QStringList> rowsUnder(QTreeWidget *tree, QTreeWidgetItem *parent = nullptr)
{
    QList<QStringList> rows;
    const int n = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < n; ++i)
        rows << rowTexts(parent ? parent->child(i) : tree->topLevelItem(i));
    return rows;
}

} // namespace

class StorageTreeTest : public QObject {
    Q_OBJECT
    QString oid;
    QString dataLake;
    BrowserSeam browser;
    std::shared_ptr<storage::TokenCredential> credential;
    std::unique_ptr<DataLakeFake> fake;
    QStringList lines;
    int shown = 0, hidden = 0;
    QTreeWidget tree;

    QString named() const { return QStringLiteral("user::rwx,user:%1:r-x,group::r-x,other::---").arg(oid); }
    static QString unnamed() { return QStringLiteral("user::rwx,user:0b0b0b0b-0000-0000-0000-000000000000:r-x,group::r-x,other::---"); }

    TreeContext context()
    {
        TreeContext c;
        c.credential = credential;
        c.userid = oid;
        c.data_lake_account = dataLake;
        c.containername = QStringLiteral("data");
        c.showLoadingNotice = [this] { ++shown; };
        c.hideLoadingNotice = [this] { ++hidden; };
        c.diagnostic = [this](const QString &line) { lines << line; };
        return c;
    }

    void load(const QJsonArray &entries, int pageSize = 5000, const QJsonArray &failList = {},
              const QJsonObject &failPage = {})
    {
        fake->putTree(QJsonObject{{"filesystem", "data"}, {"pageSize", pageSize}, {"entries", entries},
                                  {"failList", failList}, {"failPage", failPage}});
        lines.clear();
        shown = hidden = 0;
    }

    // Paths whose access control list was asked for, in the order the fake saw the calls.
    QStringList aclReads()
    {
        QStringList paths;
        for (const QJsonValue &call : fake->stats().value("calls").toArray()) {
            if (call.toObject().value("op").toString() == QLatin1String("getAccessControl"))
                paths << call.toObject().value("path").toString();
        }
        return paths;
    }

    static QJsonObject slow(QJsonObject entry, int delayMs)
    {
        entry.insert("delayMs", delayMs);
        return entry;
    }

    static QJsonObject failing(QJsonObject entry)
    {
        entry.insert("failAcl", true);
        return entry;
    }

private slots:
    void initTestCase()
    {
        testsupport::useQuickRetries();
        VELLORA_REQUIRE_ENV(idp, "VELLORA_TEST_IDP");
        VELLORA_REQUIRE_ENV(graph, "VELLORA_TEST_GRAPH");
        VELLORA_REQUIRE_ENV(dataLake_, "VELLORA_TEST_DATALAKE");
        dataLake = dataLake_;
        fake = std::make_unique<DataLakeFake>(dataLake);
        credential = getEntraID(idp, testsupport::serviceEnv("VELLORA_TEST_TENANT_ID"),
                                testsupport::serviceEnv("VELLORA_TEST_CLIENT_ID"), browser.launcher());
        oid = readUserId(*credential, graph);
        configureTree(&tree);
    }

    // Only entries whose ACL names the user; a folder that does not hides all below it; a default entry
    // counts; the test is case-sensitive; a zero-length file is a "Folder" without placeholder. Several
    // pages, one Get Access Control per entry.
    void topLevelFilteredAcrossPages()
    {
        const QString acl = named();
        load({DataLakeFake::folder("visible", acl),
              DataLakeFake::folder("hidden", unnamed()),
              DataLakeFake::file("hidden/named.txt", 10, acl),
              DataLakeFake::folder("by-default", QStringLiteral("user::rwx,group::r-x,other::---,default:user:%1:r-x").arg(oid)),
              DataLakeFake::folder("upper", acl.toUpper()),
              DataLakeFake::file("big.bin", 1536, acl),
              DataLakeFake::file("empty.txt", 0, acl)},
             2);
        dummy_sso_treeview(&tree, context());

        QCOMPARE(rowsUnder(&tree), (QList<QStringList>{{"visible", "Folder", ""},
                                                       {"by-default", "Folder", ""},
                                                       {"big.bin", "File", "1.5KiB"},
                                                       {"empty.txt", "Folder", ""}}));
        QCOMPARE(rowsUnder(&tree, tree.topLevelItem(0)), (QList<QStringList>{{"", "", ""}}));
        QCOMPARE(tree.topLevelItem(3)->childCount(), 0);
        QCOMPARE(fake->listPathsCalls(), 3);          // 6 entries, 2 per page
        QCOMPARE(fake->accessControlCalls(), 6);
        QCOMPARE(lines, QStringList());
        QCOMPARE(browser.launches, 1);                // storage tokens came without a second sign-in
    }

    // Opening folders: one listing and one ACL read per entry each; reopening a loaded folder, opening an
    // empty folder again or a file row makes no call.
    void openingFolders()
    {
        const QString acl = named();
        load({DataLakeFake::folder("a", acl), DataLakeFake::file("a/x y.txt", 5, acl),
              DataLakeFake::folder("a/sub", acl), DataLakeFake::file("a/no.txt", 5, unnamed()),
              DataLakeFake::file("a/sub/deep.bin", 2048, acl),
              DataLakeFake::folder("b", acl), DataLakeFake::file("b/zero", 0, acl),
              DataLakeFake::folder("c", acl), DataLakeFake::file("f.txt", 3, acl)});
        dummy_sso_treeview(&tree, context());
        QCOMPARE(tree.topLevelItemCount(), 4);
        fake->resetStats();

        QTreeWidgetItem *a = tree.topLevelItem(0);
        expand_event(&tree, a, context());
        QCOMPARE(rowsUnder(&tree, a), (QList<QStringList>{{"x y.txt", "File", "5.0B"}, {"sub", "Folder", ""}}));
        QCOMPARE(a->child(1)->childCount(), 1);   // its placeholder
        QCOMPARE(fake->listPathsCalls(), 1);
        QCOMPARE(fake->accessControlCalls(), 3);
        QCOMPARE(lines, QStringList{"LOADING PLEASE WAIT"});
        QCOMPARE(shown, 1);
        QCOMPARE(hidden, 1);

        expand_event(&tree, a->child(1), context());   // a/sub
        QCOMPARE(rowsUnder(&tree, a->child(1)), (QList<QStringList>{{"deep.bin", "File", "2.0KiB"}}));
        expand_event(&tree, tree.topLevelItem(1), context());   // b
        QCOMPARE(rowsUnder(&tree, tree.topLevelItem(1)), (QList<QStringList>{{"zero", "Folder", ""}}));
        expand_event(&tree, tree.topLevelItem(2), context());   // c, empty
        QCOMPARE(tree.topLevelItem(2)->childCount(), 0);
        QCOMPARE(fake->listPathsCalls(), 4);
        QCOMPARE(lines.size(), 4);   // one "LOADING PLEASE WAIT" per load, no failure
        QCOMPARE(lines.count("LOADING PLEASE WAIT"), 4);

        fake->resetStats();
        expand_event(&tree, a, context());
        expand_event(&tree, tree.topLevelItem(2), context());
        expand_event(&tree, tree.topLevelItem(3), context());   // a file row
        onTreeDoubleClick(tree.topLevelItem(3), 0);
        QCOMPARE(fake->listPathsCalls(), 0);
        QCOMPARE(fake->accessControlCalls(), 0);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(get_full_path(&tree, a->child(1)->child(0)), QStringLiteral("a/sub/deep.bin"));
    }

    // The ACL read of the third top-level entry fails: the rows before it stay, its failure is written,
    // nothing after it is shown. In a folder the same failure adds nothing.
    void failingAclRead()
    {
        const QString acl = named();
        QJsonObject third = DataLakeFake::file("three", 3, acl);
        third.insert("failAcl", true);
        QJsonObject inner = DataLakeFake::file("d/two", 3, acl);
        inner.insert("failAcl", true);
        load({DataLakeFake::file("one", 1, acl), DataLakeFake::file("two", 2, unnamed()), third,
              DataLakeFake::file("four", 4, acl), DataLakeFake::folder("d", acl),
              DataLakeFake::file("d/one", 1, acl), inner});
        dummy_sso_treeview(&tree, context());
        QCOMPARE(rowsUnder(&tree), (QList<QStringList>{{"one", "File", "1.0B"}}));
        // Reads run ahead of the failing one, but none is asked for twice.
        const QStringList reads = aclReads();
        const QSet<QString> distinct(reads.begin(), reads.end());
        QCOMPARE(distinct.size(), reads.size());
        QVERIFY(distinct.contains("one") && distinct.contains("two") && distinct.contains("three"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains("AuthorizationPermissionMismatch"), qPrintable(lines[0]));
        QVERIFY(!lines[0].contains(credential->token(storage::storageScope())));

        load({DataLakeFake::folder("d", acl), DataLakeFake::file("d/one", 1, acl), inner});
        dummy_sso_treeview(&tree, context());
        expand_event(&tree, tree.topLevelItem(0), context());
        QCOMPARE(tree.topLevelItem(0)->childCount(), 0);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("LOADING PLEASE WAIT"));
        QVERIFY2(lines[1].contains("AuthorizationPermissionMismatch"), qPrintable(lines[1]));
        QCOMPARE(hidden, 1);
    }

    // Answers that arrive out of order: rows still come in the listing's order, across pages, at the top
    // level and in a folder, and the reads did overlap.
    void rowsInListingOrder()
    {
        const QString acl = named();
        QJsonArray entries{slow(DataLakeFake::file("a", 1, acl), 300), DataLakeFake::file("b", 2, acl),
                           slow(DataLakeFake::folder("c", unnamed()), 150), slow(DataLakeFake::folder("d", acl), 100),
                           DataLakeFake::file("e", 0, acl)};
        for (int i = 0; i < 12; ++i)
            entries << slow(DataLakeFake::file(QStringLiteral("d/f%1").arg(i), i + 1, i == 4 ? unnamed() : acl),
                            (12 - i) * 20);
        load(entries, 3);
        dummy_sso_treeview(&tree, context());
        QCOMPARE(rowsUnder(&tree), (QList<QStringList>{{"a", "File", "1.0B"}, {"b", "File", "2.0B"},
                                                       {"d", "Folder", ""}, {"e", "Folder", ""}}));
        QVERIFY(fake->stats().value("aclInFlightMax").toInt() > 1);
        QCOMPARE(lines, QStringList());

        fake->resetStats();
        expand_event(&tree, tree.topLevelItem(2), context());
        QList<QStringList> expected;
        for (int i = 0; i < 12; ++i) {
            if (i != 4)
                expected << QStringList{QStringLiteral("f%1").arg(i), "File", QStringLiteral("%1.0B").arg(i + 1)};
        }
        QCOMPARE(rowsUnder(&tree, tree.topLevelItem(2)), expected);
        QCOMPARE(fake->listPathsCalls(), 4);
        QCOMPARE(fake->accessControlCalls(), 12);
        QVERIFY(fake->stats().value("aclInFlightMax").toInt() > 1);
        QCOMPARE(lines, QStringList{"LOADING PLEASE WAIT"});
    }

    // A read that fails at once while the reads before it are still slow: the fill ends after the rows
    // before it (those that name the user), with its text alone; in a folder nothing is added.
    void failureBehindSlowerAnswers()
    {
        const QString acl = named();
        load({slow(DataLakeFake::file("one", 1, acl), 200), slow(DataLakeFake::file("two", 2, unnamed()), 100),
              slow(DataLakeFake::file("three", 3, acl), 150), failing(DataLakeFake::file("four", 4, acl)),
              DataLakeFake::file("five", 5, acl), DataLakeFake::folder("d", acl)});
        dummy_sso_treeview(&tree, context());
        QCOMPARE(rowsUnder(&tree), (QList<QStringList>{{"one", "File", "1.0B"}, {"three", "File", "3.0B"}}));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains("AuthorizationPermissionMismatch") && lines[0].contains("four"),
                 qPrintable(lines[0]));

        load({DataLakeFake::folder("d", acl), slow(DataLakeFake::file("d/one", 1, acl), 200),
              failing(DataLakeFake::file("d/two", 2, acl)), DataLakeFake::file("d/three", 3, acl)});
        dummy_sso_treeview(&tree, context());
        expand_event(&tree, tree.topLevelItem(0), context());
        QCOMPARE(tree.topLevelItem(0)->childCount(), 0);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].contains("AuthorizationPermissionMismatch"), qPrintable(lines[1]));
        QCOMPARE(hidden, 1);
    }

    // A listing that fails on its second page: at the top level the rows of the first page stay and the
    // failure's text follows alone (the loop failed, not the listing step); a folder gets nothing. The
    // first page holds more entries than are read at once, so some of them are still to be read when
    // the second page's failure is known.
    void laterPageFails()
    {
        const QString acl = named();
        QJsonArray entries{DataLakeFake::file("p1a", 1, acl), slow(DataLakeFake::file("p1b", 2, unnamed()), 100),
                           slow(DataLakeFake::folder("p1c", acl), 200)};
        QList<QStringList> expected{{"p1a", "File", "1.0B"}, {"p1c", "Folder", ""}};
        for (int i = 3; i < 80; ++i) {
            entries << slow(DataLakeFake::file(QStringLiteral("f%1").arg(i), 1024, acl), i < 40 ? 150 : 0);
            expected << QStringList{QStringLiteral("f%1").arg(i), "File", "1.0KiB"};
        }
        entries << DataLakeFake::file("p2a", 4, acl);
        load(entries, 80, {}, QJsonObject{{"", 2}});
        dummy_sso_treeview(&tree, context());
        QCOMPARE(rowsUnder(&tree), expected);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains("500") && lines[0].contains("InternalError"), qPrintable(lines[0]));

        load({DataLakeFake::folder("d", acl), DataLakeFake::file("d/1", 1, acl), DataLakeFake::file("d/2", 2, acl),
              DataLakeFake::file("d/3", 3, acl)},
             2, {}, QJsonObject{{"d", 2}});
        dummy_sso_treeview(&tree, context());
        expand_event(&tree, tree.topLevelItem(0), context());
        QCOMPARE(tree.topLevelItem(0)->childCount(), 0);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("LOADING PLEASE WAIT"));
        QVERIFY2(lines[1].contains("InternalError"), qPrintable(lines[1]));
        QCOMPARE(hidden, 1);
    }

    // Transient failures (busy answers, a read that never comes, a busy later page) are tried again one by
    // one: the fill ends as if nothing had happened.
    void transientFailuresTriedAgain()
    {
        testsupport::useQuickRetries(3, std::chrono::milliseconds(1000));
        const auto restore = qScopeGuard([] { testsupport::useQuickRetries(); });
        const QString acl = named();
        QJsonObject busy = DataLakeFake::file("busy", 1, acl);
        busy.insert("busyAcl", 2);
        QJsonObject stalled = DataLakeFake::file("stalled", 2, acl);
        stalled.insert("stallAcl", 1);
        fake->putTree(QJsonObject{{"pageSize", 2}, {"busyPages", QJsonObject{{"", 1}}},
                                  {"entries", QJsonArray{busy, stalled, DataLakeFake::file("p2", 3, acl),
                                                         DataLakeFake::folder("p2dir", acl)}}});
        lines.clear();
        dummy_sso_treeview(&tree, context());
        QCOMPARE(rowsUnder(&tree), (QList<QStringList>{{"busy", "File", "1.0B"}, {"stalled", "File", "2.0B"},
                                                       {"p2", "File", "3.0B"}, {"p2dir", "Folder", ""}}));
        QCOMPARE(lines, QStringList());
        const QStringList reads = aclReads();
        QCOMPARE(reads.count("busy"), 3);
        QCOMPARE(reads.count("stalled"), 2);
        QCOMPARE(fake->listPathsCalls(), 3);   // the second page once busy, then served
    }

    // A failing listing: "file client error" and the text; the top level stays empty (old rows gone), a
    // folder gets nothing and is not listed again.
    void failingListing()
    {
        const QString acl = named();
        load({DataLakeFake::folder("d", acl), DataLakeFake::file("d/one", 1, acl)}, 5000, {"d"});
        dummy_sso_treeview(&tree, context());
        QCOMPARE(tree.topLevelItemCount(), 1);
        expand_event(&tree, tree.topLevelItem(0), context());
        QCOMPARE(tree.topLevelItem(0)->childCount(), 0);
        QCOMPARE(lines.value(0), QStringLiteral("LOADING PLEASE WAIT"));
        QCOMPARE(lines.value(1), QStringLiteral("file client error"));
        QVERIFY2(lines.value(2).contains("500"), qPrintable(lines.value(2)));
        QCOMPARE(hidden, 1);
        expand_event(&tree, tree.topLevelItem(0), context());
        QCOMPARE(lines.size(), 3);

        load({DataLakeFake::folder("d", acl)}, 5000, {""});
        dummy_sso_treeview(&tree, context());
        QCOMPARE(tree.topLevelItemCount(), 0);
        QCOMPARE(lines.value(0), QStringLiteral("file client error"));
        QCOMPARE(lines.size(), 2);
    }

    // The filter is a plain substring test: an empty id is found in every ACL.
    void emptyIdMatchesEveryEntry()
    {
        load({DataLakeFake::folder("x", unnamed()), DataLakeFake::file("y", 1, unnamed())});
        TreeContext c = context();
        c.userid.clear();
        dummy_sso_treeview(&tree, c);
        QCOMPARE(tree.topLevelItemCount(), 2);
    }

    void emptyContainer()
    {
        load({});
        dummy_sso_treeview(&tree, context());
        QCOMPARE(tree.topLevelItemCount(), 0);
        QCOMPARE(lines, QStringList());
    }
};

QTEST_MAIN(StorageTreeTest)
#include "tst_storagetree.moc"
