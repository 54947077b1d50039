// Tree rows: node records, size texts, insertion and paths.
#include "signin/storagetree.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <QAbstractItemView>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace signin {

AzureNode::AzureNode(const QString &name_, const QString &type, std::optional<qint64> size_)
    : name(name_),
      btype(size_ && *size_ == 0 ? QStringLiteral("Folder") : type),
      size(size_ ? sizeof_fmt(double(*size_)) : QString())
{
}

AzureNode AzureNode::placeholder()
{
    return AzureNode(QString(), QString(), std::nullopt);
}

QString sizeof_fmt(double num, const QString &suffix)
{
    if (num == 0.0 || std::isnan(num))
        return QString();
    // The C library's fixed-point formatting rounds the exact binary value, ties to even (1.25 -> "1.2");
    // QString::asprintf rounds such ties away from zero. But it writes the decimal point of the C locale,
    // which Qt sets to the user's on start-up ("1,5" in a German one): whatever stands between the whole
    // digits and the one digit after them is put back as ".".
    auto fixed = [](const char *format, double value, const char *unit) {
        char text[400];
        const int n = std::snprintf(text, sizeof text, format, value);
        std::string number(text, size_t(qBound(0, n, int(sizeof text) - 1)));
        const size_t whole = number.find_first_not_of("-0123456789");
        if (whole != std::string::npos && whole > 0 && std::isdigit(static_cast<unsigned char>(number.back())))
            number.replace(whole, number.size() - 1 - whole, ".");
        return QString::fromLatin1(number.c_str()) + QLatin1String(unit);
    };
    static const char *const units[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "Zi"};
    for (const char *unit : units) {
        if (std::fabs(num) < 1024.0)
            return fixed("%3.1f", num, unit) + suffix;
        num /= 1024.0;
    }
    return fixed("%.1f", num, "Yi") + suffix;
}

void configureTree(QTreeWidget *tree)
{
    tree->setColumnCount(3);
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Size")});
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
}

static QTreeWidgetItem *insertRow(const AzureNode &node, QTreeWidget *tree, QTreeWidgetItem *parent)
{
    const QStringList texts{node.name, node.btype, node.size};
    auto *row = parent ? new QTreeWidgetItem(parent, texts) : new QTreeWidgetItem(tree, texts);
    for (const AzureNode &child : node.children)
        insertRow(child, tree, row);
    return row;
}

void populate_sso_treeview(const AzureNode &node, QTreeWidget *tree, QTreeWidgetItem *parent)
{
    insertRow(node, tree, parent);
}

void sub_populate_sso_treeview(const AzureNode &node, QTreeWidget *tree, QTreeWidgetItem *parent)
{
    for (const AzureNode &child : node.children)
        insertRow(child, tree, parent);
}

QString get_full_path(QTreeWidget *, QTreeWidgetItem *row)
{
    QStringList parts;
    for (QTreeWidgetItem *r = row; r; r = r->parent())
        parts.prepend(r->text(NameColumn));
    return parts.join(QLatin1Char('/'));
}

void onTreeDoubleClick(QTreeWidgetItem *, int)
{
}

} // namespace signin
