#pragma once

#include <functional>
#include <memory>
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
};

QString sizeof_fmt(double num, const QString &suffix = QStringLiteral("B"));
void configureTree(QTreeWidget *tree);                       // columns "Name", "Type", "Size"; single selection
void dummy_sso_treeview(QTreeWidget *tree, const TreeContext &context);
void expand_event(QTreeWidget *tree, QTreeWidgetItem *row, const TreeContext &context);
QString get_full_path(QTreeWidget *tree, QTreeWidgetItem *row);

} // namespace signin
