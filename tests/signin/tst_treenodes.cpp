// Tree rows without any service: size texts, node records, insertion, paths and the open event's
// no-call cases.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest/QTest>

#include "download/diagnostics.h"
#include "signin/storagetree.h"

using namespace signin;

namespace {

// A context whose every storage call would fail with "file client error", and which records lines.
struct RecordingContext {
    QStringList lines;
    int noticesShown = 0;
    int noticesHidden = 0;
    TreeContext context()
    {
        TreeContext c;
        c.userid = QStringLiteral("user-1");
        c.data_lake_account = QStringLiteral("http://127.0.0.1:9/");
        c.containername = QStringLiteral("data");
        c.diagnostic = [this](const QString &line) { lines << line; };
        c.showLoadingNotice = [this] { ++noticesShown; };
        c.hideLoadingNotice = [this] { ++noticesHidden; };
        return c;
    }
};

// Sets LC_NUMERIC to a locale whose decimal separator is a comma, generating de_DE.UTF-8 into `dir` when
// none is installed. Gives "" on success, else why it could not.
QString useCommaLocale(const QTemporaryDir &dir)
{
    const auto commaWorks = [] {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        return QByteArray(text) == "1,5";
    };
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "de_DE", "de-DE", "German"}) {
        if (std::setlocale(LC_NUMERIC, name) && commaWorks())
            return {};
    }
    if (!dir.isValid())
        return QStringLiteral("no temporary folder for a generated locale");
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"), {"-i", "de_DE", "-f", "UTF-8", dir.filePath("de_DE.UTF-8")});
    if (!localedef.waitForFinished(60000) || localedef.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("none installed, and localedef could not be run to generate de_DE.UTF-8");
    qputenv("LOCPATH", dir.path().toLocal8Bit());
    const bool set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && commaWorks();
    qunsetenv("LOCPATH");
    if (!set)
        return QStringLiteral("none installed, and localedef did not generate a usable de_DE.UTF-8 (exit code %1: %2)")
            .arg(localedef.exitCode()).arg(QString::fromLocal8Bit(localedef.readAllStandardError()).trimmed());
    return {};
}

// A tree with one folder row "d" whose level is not loaded yet.
void addUnloadedFolder(QTreeWidget &tree)
{
    configureTree(&tree);
    AzureNode folder(QStringLiteral("d"), QStringLiteral("Folder"), std::nullopt);
    folder.children.push_back(AzureNode::placeholder());
    populate_sso_treeview(folder, &tree);
}

QStringList rowTexts(QTreeWidgetItem *row)
{
    return {row->text(NameColumn), row->text(TypeColumn), row->text(SizeColumn)};
}

} // namespace

class TreeNodesTest : public QObject {
    Q_OBJECT
private slots:
    void sizeTexts_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1.0 << "1.0B";
        QTest::newRow("1023") << 1023.0 << "1023.0B";
        QTest::newRow("1024") << 1024.0 << "1.0KiB";
        QTest::newRow("1280 tie to even") << 1280.0 << "1.2KiB";
        QTest::newRow("1536") << 1536.0 << "1.5KiB";
        QTest::newRow("1048575 stays Ki") << 1048575.0 << "1024.0KiB";
        QTest::newRow("1048576") << 1048576.0 << "1.0MiB";
        QTest::newRow("1024^8") << std::pow(1024.0, 8) << "1.0YiB";
        QTest::newRow("1024^9") << std::pow(1024.0, 9) << "1024.0YiB";
        QTest::newRow("zero is empty") << 0.0 << "";
        QTest::newRow("3.5 GiB") << 3.5 * 1024 * 1024 * 1024 << "3.5GiB";
        QTest::newRow("negative") << -2048.0 << "-2.0KiB";
    }
    void sizeTexts()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(sizeof_fmt(bytes), text);
    }

    // Qt sets the C locale to the user's on start-up; under a locale with a decimal comma the sizes still
    // read with a point. The locale is generated here when the machine has none.
    void sizeTextsInCommaLocale()
    {
        const QByteArray before = std::setlocale(LC_NUMERIC, nullptr);
        const auto restore = qScopeGuard([&] { std::setlocale(LC_NUMERIC, before.constData()); });
        QTemporaryDir generated;
        const QString why = useCommaLocale(generated);
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("sizes not checked under a decimal-comma locale: ") + why));

        const QList<QPair<double, QString>> cases{{1536, "1.5KiB"}, {1280, "1.2KiB"}, {1023, "1023.0B"},
                                                   {3.5 * 1024 * 1024 * 1024, "3.5GiB"}, {-2048, "-2.0KiB"},
                                                   {std::pow(1024.0, 9), "1024.0YiB"}};
        for (const auto &[bytes, text] : cases)
            QCOMPARE(sizeof_fmt(bytes), text);
        QCOMPARE(AzureNode(QStringLiteral("f"), QStringLiteral("File"), 1536).size, QStringLiteral("1.5KiB"));
    }

    void sizeSuffix() { QCOMPARE(sizeof_fmt(1536, QStringLiteral("b/s")), QStringLiteral("1.5Kib/s")); }

    void nodes()
    {
        const AzureNode file(QStringLiteral("a.bin"), QStringLiteral("File"), 1536);
        QCOMPARE(file.btype, QStringLiteral("File"));
        QCOMPARE(file.size, QStringLiteral("1.5KiB"));
        const AzureNode empty(QStringLiteral("e"), QStringLiteral("File"), 0);
        QCOMPARE(empty.btype, QStringLiteral("Folder"));
        QCOMPARE(empty.size, QString());
        const AzureNode folder(QStringLiteral("d"), QStringLiteral("Folder"), std::nullopt);
        QCOMPARE(folder.btype, QStringLiteral("Folder"));
        QCOMPARE(folder.size, QString());
        const AzureNode placeholder = AzureNode::placeholder();
        QVERIFY(placeholder.name.isEmpty() && placeholder.btype.isEmpty() && placeholder.size.isEmpty());
        QVERIFY(placeholder.children.empty());
    }

    void configuration()
    {
        QTreeWidget tree;
        configureTree(&tree);
        QCOMPARE(tree.columnCount(), 3);
        QCOMPARE(tree.headerItem()->text(0), QStringLiteral("Name"));
        QCOMPARE(tree.headerItem()->text(1), QStringLiteral("Type"));
        QCOMPARE(tree.headerItem()->text(2), QStringLiteral("Size"));
        QCOMPARE(tree.selectionMode(), QAbstractItemView::SingleSelection);
    }

    // populate inserts a row with its children at the end; sub_populate inserts only the children;
    // paths join the row texts from the top.
    void insertionAndPaths()
    {
        QTreeWidget tree;
        configureTree(&tree);
        populate_sso_treeview(AzureNode(QStringLiteral("first"), QStringLiteral("File"), 1), &tree);
        AzureNode folder(QStringLiteral("a b&c"), QStringLiteral("Folder"), std::nullopt);
        folder.children.push_back(AzureNode::placeholder());
        populate_sso_treeview(folder, &tree);
        QCOMPARE(tree.topLevelItemCount(), 2);
        QTreeWidgetItem *a = tree.topLevelItem(1);
        QCOMPARE(rowTexts(a), QStringList({"a b&c", "Folder", ""}));
        QCOMPARE(a->childCount(), 1);
        QCOMPARE(rowTexts(a->child(0)), QStringList({"", "", ""}));

        delete a->takeChild(0);
        AzureNode level(QString(), QString(), std::nullopt);
        level.children.push_back(AzureNode(QStringLiteral("x?y#z"), QStringLiteral("File"), 1024));
        AzureNode sub(QStringLiteral("sub"), QStringLiteral("Folder"), std::nullopt);
        sub.children.push_back(AzureNode::placeholder());
        level.children.push_back(sub);
        sub_populate_sso_treeview(level, &tree, a);
        QCOMPARE(a->childCount(), 2);
        QCOMPARE(rowTexts(a->child(0)), QStringList({"x?y#z", "File", "1.0KiB"}));
        QCOMPARE(a->child(1)->childCount(), 1);

        QCOMPARE(get_full_path(&tree, nullptr), QString());
        QCOMPARE(get_full_path(&tree, tree.topLevelItem(0)), QStringLiteral("first"));
        QCOMPARE(get_full_path(&tree, a->child(0)), QStringLiteral("a b&c/x?y#z"));
        QCOMPARE(get_full_path(&tree, a->child(1)), QStringLiteral("a b&c/sub"));
    }

    // Opening a row without children, or a loaded folder, calls nothing and shows no notice.
    void openWithoutLoad()
    {
        QTreeWidget tree;
        configureTree(&tree);
        populate_sso_treeview(AzureNode(QStringLiteral("f"), QStringLiteral("File"), 10), &tree);
        AzureNode loaded(QStringLiteral("d"), QStringLiteral("Folder"), std::nullopt);
        loaded.children.push_back(AzureNode(QStringLiteral("g"), QStringLiteral("File"), 10));
        populate_sso_treeview(loaded, &tree);

        RecordingContext rec;
        const TreeContext context = rec.context();
        expand_event(&tree, tree.topLevelItem(0), context);
        expand_event(&tree, tree.topLevelItem(1), context);
        expand_event(&tree, nullptr, context);
        QCOMPARE(rec.lines, QStringList());
        QCOMPARE(rec.noticesShown, 0);
        QCOMPARE(tree.topLevelItem(1)->childCount(), 1);
    }

    // A failed level load: the placeholder is gone, nothing is added, the notice is shown and removed, and
    // opening again makes no further call.
    void failedLoadIsLoaded()
    {
        QTreeWidget tree;
        addUnloadedFolder(tree);

        RecordingContext rec;
        const TreeContext context = rec.context();   // no credential: the listing step fails
        expand_event(&tree, tree.topLevelItem(0), context);
        QCOMPARE(tree.topLevelItem(0)->childCount(), 0);
        QCOMPARE(rec.lines.value(0), QStringLiteral("LOADING PLEASE WAIT"));
        QCOMPARE(rec.lines.value(1), QStringLiteral("file client error"));
        QCOMPARE(rec.lines.size(), 3);
        QCOMPARE(rec.noticesShown, 1);
        QCOMPARE(rec.noticesHidden, 1);

        expand_event(&tree, tree.topLevelItem(0), context);
        QCOMPARE(rec.lines.size(), 3);
    }

    // A top-level fill whose listing fails leaves the tree empty, whatever it held before.
    void failedTopLevelFillEmptiesTree()
    {
        QTreeWidget tree;
        configureTree(&tree);
        populate_sso_treeview(AzureNode(QStringLiteral("old"), QStringLiteral("File"), 10), &tree);
        RecordingContext rec;
        dummy_sso_treeview(&tree, rec.context());
        QCOMPARE(tree.topLevelItemCount(), 0);
        QCOMPARE(rec.lines.value(0), QStringLiteral("file client error"));
        QCOMPARE(rec.lines.size(), 2);
    }

    // Without a handler of its own the tree writes through the program's one diagnostic writer.
    void linesGoThroughTheDiagnosticWriter()
    {
        QStringList written;
        download::setDiagnosticHandler([&written](const QString &line) { written << line; });
        const auto restore = qScopeGuard([] { download::setDiagnosticHandler({}); });
        QTreeWidget tree;
        addUnloadedFolder(tree);
        RecordingContext rec;
        TreeContext context = rec.context();
        context.diagnostic = nullptr;
        expand_event(&tree, tree.topLevelItem(0), context);
        QCOMPARE(written.mid(0, 2), (QStringList{"LOADING PLEASE WAIT", "file client error"}));
        QCOMPARE(written.size(), 3);
    }
};

QTEST_MAIN(TreeNodesTest)
#include "tst_treenodes.moc"
