// Stub: replaced by the storage tree implementation.
#include "signin/storagetree.h"
namespace signin {
QString sizeof_fmt(double, const QString &) { return {}; }
void configureTree(QTreeWidget *) {}
void dummy_sso_treeview(QTreeWidget *, const TreeContext &) {}
void expand_event(QTreeWidget *, QTreeWidgetItem *, const TreeContext &) {}
QString get_full_path(QTreeWidget *, QTreeWidgetItem *) { return {}; }
}
