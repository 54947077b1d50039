// "Brenmoor Login (SSO)" through the real screens: the browser sign-in, the user's id, the switch to the
// download screen in mode "sso", the tree filled and opened through the tree's own signal, and a second
// sign-in after Back. Needs the fake identity provider and the fake Data Lake endpoint.
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "app/downloadscreen.h"
#include "app/filedialogs.h"
#include "app/handlers.h"
#include "app/notices.h"
#include "app/screenview.h"
#include "app/splashscreen.h"
#include "apptestkit.h"
#include "common/datalakefake.h"
#include "common/testenv.h"
#include "signin/browserseam.h"

namespace {

struct NoDialogs : vellora::FileDialogs {
    QString pickFolder() override { return {}; }
    QString saveAsFile(const QString &) override { return {}; }
};

QStringList rowNames(QTreeWidgetItem *parent, QTreeWidget *tree)
{
    QStringList names;
    const int n = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < n; ++i)
        names << (parent ? parent->child(i) : tree->topLevelItem(i))->text(0);
    return names;
}

} // namespace

class SignInE2eTest : public QObject {
    Q_OBJECT
private slots:
    void signInFillsTheTreeAndSignsInAnewAfterBack()
    {
        VELLORA_REQUIRE_ENV(idp, "VELLORA_TEST_IDP");
        VELLORA_REQUIRE_ENV(graph, "VELLORA_TEST_GRAPH");
        VELLORA_REQUIRE_ENV(dataLake, "VELLORA_TEST_DATALAKE");
        const QString oid = testsupport::serviceEnv("VELLORA_TEST_USER_OID");
        const QString mine = QStringLiteral("user::rwx,user:%1:r-x,group::r-x,other::---").arg(oid);
        const QString others = QStringLiteral("user::rwx,user:0b0b0b0b-0000-0000-0000-000000000000:r-x,other::---");
        testsupport::DataLakeFake fake(dataLake);
        VELLORA_NO_THROW(fake.putTree(QJsonObject{
            {"filesystem", "data"},
            {"entries", QJsonArray{testsupport::DataLakeFake::folder("projects", mine),
                                   testsupport::DataLakeFake::file("projects/run1.bin", 2048, mine),
                                   testsupport::DataLakeFake::folder("someone-else", others),
                                   testsupport::DataLakeFake::file("readme.txt", 10, mine)}}}));

        vellora::Settings settings = ShellFixture::testSettings();
        settings.authority = idp;
        settings.tenant_id = testsupport::serviceEnv("VELLORA_TEST_TENANT_ID");
        settings.client_id = testsupport::serviceEnv("VELLORA_TEST_CLIENT_ID");
        settings.graph_endpoint = graph;
        settings.data_lake_account = dataLake;
        ShellFixture f(settings);
        vellora::ScreenView view(f.main->downloadScreen(), f.main->window());
        NoDialogs dialogs;
        BrowserSeam browser;
        vellora::Handlers handlers(f.state, *f.main, view, dialogs, browser.launcher());
        vellora::DownloadScreen *d = f.main->downloadScreen();
        QTreeWidget *tree = d->ssoTree();

        QTest::mouseClick(f.main->splash()->loginButton(), Qt::LeftButton);
        QCOMPARE(browser.launches, 1);
        QCOMPARE(f.state.choice, QStringLiteral("sso"));
        QCOMPARE(f.state.userid, oid);
        QVERIFY(d->isVisible());
        QVERIFY(!f.main->splash()->isVisible());
        QVERIFY(tree->isVisible());
        QVERIFY(!f.main->loadingPleaseLogin()->isVisible());
        QVERIFY(!f.main->loadingPleaseWait()->isVisible());
        QCOMPARE(d->entryLabel()->text(), QStringLiteral("Enter download code here (optional):"));
        QCOMPARE(rowNames(nullptr, tree), (QStringList{"projects", "readme.txt"}));

        // Opening a folder row loads its level through the tree's own signal.
        QTreeWidgetItem *projects = tree->topLevelItem(0);
        projects->setExpanded(true);
        QCOMPARE(rowNames(projects, tree), QStringList{"run1.bin"});
        QVERIFY(!f.main->loadingPleaseWait()->isVisible());

        // Back keeps the tree; a second press signs in anew and fills the tree from scratch.
        const auto firstCredential = f.state.credential;
        QTest::mouseClick(d->backButton(), Qt::LeftButton);
        QCOMPARE(tree->topLevelItemCount(), 2);
        QTest::mouseClick(f.main->splash()->loginButton(), Qt::LeftButton);
        QCOMPARE(browser.launches, 2);
        QVERIFY(f.state.credential != firstCredential);
        QCOMPARE(rowNames(nullptr, tree), (QStringList{"projects", "readme.txt"}));
        QCOMPARE(tree->topLevelItem(0)->childCount(), 1);   // the placeholder of an unloaded folder
        QCOMPARE(f.main->window()->findChildren<QTreeWidget *>().size(), 1);
    }
};

QTEST_MAIN(SignInE2eTest)
#include "tst_app_signin_e2e.moc"
