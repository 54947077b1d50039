// The storage tree's fills: the top level after sign-in and one folder level per first open.
#include "signin/storagetree.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include "storage/datalakeclient.h"
#include "storage/storageerror.h"

namespace signin {

namespace {

void diagnosticLine(const TreeContext &context, const QString &line)
{
    if (context.diagnostic) {
        context.diagnostic(line);
        return;
    }
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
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

// Only entries whose access control list text names the user are shown.
bool namesUser(storage::DataLakeClient &client, const storage::PathEntry &entry, const QString &userid)
{
    return client.getAccessControl(entry.name).contains(userid, Qt::CaseSensitive);
}

// A file-system client for the container, authorised by the signed-in user's credential.
std::unique_ptr<storage::DataLakeClient> makeClient(const TreeContext &context)
{
    if (!context.credential)
        throw std::runtime_error("Not signed in.");
    return std::make_unique<storage::DataLakeClient>(context.data_lake_account, context.containername,
                                                     *context.credential);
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

void dummy_sso_treeview(QTreeWidget *tree, const TreeContext &context)
{
    tree->clear();
    std::unique_ptr<storage::DataLakeClient> client;
    QVector<storage::PathEntry> entries;
    try {
        client = makeClient(context);
        entries = client->listPaths(QString());
    } catch (const std::exception &e) {
        diagnosticLine(context, QStringLiteral("file client error"));
        diagnosticLine(context, failureText(e));
        return;
    }
    try {
        for (const storage::PathEntry &entry : entries) {
            if (!namesUser(*client, entry, context.userid))
                continue;
            populate_sso_treeview(nodeForEntry(entry), tree);
        }
    } catch (const std::exception &e) {
        diagnosticLine(context, failureText(e));
    }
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

void expand_one_more_level(QTreeWidget *tree, QTreeWidgetItem *row, const TreeContext &context)
{
    const QString path = get_full_path(tree, row);
    std::unique_ptr<storage::DataLakeClient> client;
    QVector<storage::PathEntry> entries;
    try {
        client = makeClient(context);
        entries = client->listPaths(path);
    } catch (const std::exception &e) {
        diagnosticLine(context, QStringLiteral("file client error"));
        diagnosticLine(context, failureText(e));
        return;
    }
    AzureNode level(QString(), QString(), std::nullopt);
    try {
        for (const storage::PathEntry &entry : entries) {
            if (namesUser(*client, entry, context.userid))
                level.children.push_back(nodeForEntry(entry));
        }
    } catch (const std::exception &e) {
        diagnosticLine(context, failureText(e));
        return;
    }
    sub_populate_sso_treeview(level, tree, row);
}

} // namespace signin
