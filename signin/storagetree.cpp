// The storage tree's fills: the top level after sign-in and one folder level per first open.
#include "signin/storagetree.h"

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "download/diagnostics.h"
#include "storage/levelreader.h"
#include "storage/storageerror.h"

namespace signin {

namespace {

void diagnosticLine(const TreeContext &context, const QString &line)
{
    if (context.diagnostic)
        context.diagnostic(line);
    else
        download::writeDiagnostic(line);
}

QString failureText(const std::exception &e)
{
    return storage::redactSecrets(QString::fromUtf8(e.what()));
}

// The node for one listed entry; name is the last component of its path.
AzureNode nodeForEntry(const storage::PathEntry &entry)
{
    const QString name = entry.name.section(QLatin1Char('/'), -1);
    if (entry.isDirectory) {
        AzureNode node(name, QStringLiteral("Folder"), std::nullopt);
        node.children.push_back(AzureNode::placeholder());
        return node;
    }
    return AzureNode(name, QStringLiteral("File"), entry.contentLength);
}

// The listing step of a fill: a reader for the container, authorised by the signed-in user's credential,
// with the first page of the level read. On failure writes "file client error" and the failure's text,
// and gives null.
std::unique_ptr<storage::LevelReader> listLevel(const TreeContext &context, const QString &path)
{
    try {
        if (!context.credential)
            throw std::runtime_error("Not signed in.");
        auto reader = std::make_unique<storage::LevelReader>(context.data_lake_account, context.containername,
                                                             *context.credential);
        reader->readFirstPage(path);
        return reader;
    } catch (const std::exception &e) {
        diagnosticLine(context, QStringLiteral("file client error"));
        diagnosticLine(context, failureText(e));
        return nullptr;
    }
}

// The entry loop of a fill: each entry in the listing's order, with its access control list read, and
// only when that list names the user (a plain, case-sensitive substring test). The later pages are read
// here too, so a failure after the first page is a failure of the loop: its text alone is written, after
// every entry before it was handled. Gives whether the whole level was handled.
bool forEachVisibleEntry(storage::LevelReader &reader, const TreeContext &context,
                         const std::function<void(const storage::PathEntry &)> &handle)
{
    const QString userid = context.userid;
    try {
        reader.run([&](const storage::PathEntry &entry, const QString &acl) {
            if (acl.contains(userid, Qt::CaseSensitive))
                handle(entry);
        });
        return true;
    } catch (const std::exception &e) {
        diagnosticLine(context, failureText(e));
        return false;
    }
}

// Ends the loading notice however the level load ends.
struct NoticeGuard {
    const TreeContext &context;
    ~NoticeGuard()
    {
        if (context.hideLoadingNotice)
            context.hideLoadingNotice();
    }
};

} // namespace

// Rows are inserted one by one as the entries come, so those before a failing entry stay.
void dummy_sso_treeview(QTreeWidget *tree, const TreeContext &context)
{
    tree->clear();
    const std::unique_ptr<storage::LevelReader> reader = listLevel(context, QString());
    if (!reader)
        return;
    forEachVisibleEntry(*reader, context,
                        [tree](const storage::PathEntry &entry) { populate_sso_treeview(nodeForEntry(entry), tree); });
}

void expand_event(QTreeWidget *tree, QTreeWidgetItem *row, const TreeContext &context)
{
    if (!row || row->childCount() == 0)
        return;
    if (!row->child(0)->text(TypeColumn).isEmpty())
        return;   // already loaded
    delete row->takeChild(0);
    diagnosticLine(context, QStringLiteral("LOADING PLEASE WAIT"));
    NoticeGuard guard{context};
    if (context.showLoadingNotice)
        context.showLoadingNotice();
    expand_one_more_level(tree, row, context);
}

// The level's rows are inserted only once the whole level was read; a failure adds none.
void expand_one_more_level(QTreeWidget *tree, QTreeWidgetItem *row, const TreeContext &context)
{
    const std::unique_ptr<storage::LevelReader> reader = listLevel(context, get_full_path(tree, row));
    if (!reader)
        return;
    AzureNode level(QString(), QString(), std::nullopt);
    if (forEachVisibleEntry(*reader, context,
                            [&level](const storage::PathEntry &entry) { level.children.push_back(nodeForEntry(entry)); }))
        sub_populate_sso_treeview(level, tree, row);
}

} // namespace signin
