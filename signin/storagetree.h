#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <QString>

#include "storage/credential.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace signin {

// What the storage tree reads at the moment of each call.
struct TreeContext {
    std::shared_ptr<storage::TokenCredential> credential;
    QString userid;
    QString data_lake_account;
    QString containername;
    std::function<void()> showLoadingNotice;   // shows "Loading... Please Wait" and forces a redraw
    std::function<void()> hideLoadingNotice;
    // One diagnostic line; the program's diagnostic writer (standard output) when not set.
    std::function<void(const QString &)> diagnostic;
};

// Columns of the tree widget.
enum TreeColumn { NameColumn = 0, TypeColumn = 1, SizeColumn = 2 };

// One row to insert and the rows to insert under it.
struct AzureNode {
    QString name;
    QString btype;    // "Folder", "File", or empty for a placeholder
    QString size;     // already formatted
    std::vector<AzureNode> children;

    // A size of exactly 0 makes the node a "Folder", whatever type was asked for.
    AzureNode(const QString &name, const QString &type, std::optional<qint64> size);
    static AzureNode placeholder();
};

QString sizeof_fmt(double num, const QString &suffix = QStringLiteral("B"));
void configureTree(QTreeWidget *tree);                       // columns "Name", "Type", "Size"; single selection

// Top-level fill: deletes every row, lists the container root and inserts the entries that name the user.
void dummy_sso_treeview(QTreeWidget *tree, const TreeContext &context);
// Open event: loads the row's level the first time it is opened (placeholder child), else does nothing.
void expand_event(QTreeWidget *tree, QTreeWidgetItem *row, const TreeContext &context);
// Lists one level under the row and, when the whole level was read, inserts its entries.
void expand_one_more_level(QTreeWidget *tree, QTreeWidgetItem *row, const TreeContext &context);

// Inserts the node as a row at the end of parent's children (the top level when parent is null), then its
// children under it.
void populate_sso_treeview(const AzureNode &node, QTreeWidget *tree, QTreeWidgetItem *parent = nullptr);
// Inserts the node's children under the existing parent row; the node gets no row of its own.
void sub_populate_sso_treeview(const AzureNode &node, QTreeWidget *tree, QTreeWidgetItem *parent);

// Row texts from the top level down, joined with "/"; "" for no row.
QString get_full_path(QTreeWidget *tree, QTreeWidgetItem *row);

// A double-click on a row starts no download.
void onTreeDoubleClick(QTreeWidgetItem *row, int column);

} // namespace signin
