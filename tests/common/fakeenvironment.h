#pragma once

#include <stdexcept>
#include <QString>
#include <QStringList>

#include "download/request.h"

// Answers the download request as the screen would: the entry's text, the mode, a tree selection with
// its signed links, and the dialogs. Records the dialogs asked for and the diagnostic lines.
class FakeEnvironment : public download::RequestEnvironment {
public:
    QString entry;
    QString mode = QStringLiteral("code");
    QString selection = QStringLiteral("none");   // "none", "file", "folder" or "fails"
    QString selectionLink;                        // the selected row's file link
    QString folderAnswer, fileAnswer;             // what the dialogs return ("" = cancelled)
    QStringList calls;
    QStringList diagnostics;

    QString entryText() override { return entry; }
    QString choice() override { return mode; }
    bool hasTreeSelection() override { return selection != QLatin1String("none"); }
    download::SignedLinks signedLinksForSelection() override
    {
        calls << QStringLiteral("signedLinks");
        if (selection == QLatin1String("fails"))
            throw std::runtime_error("the delegation key was refused");
        const int q = selectionLink.indexOf(QLatin1Char('?'));
        return {selectionLink, selectionLink.left(q) + QStringLiteral("/?") + selectionLink.mid(q + 1),
                selection == QLatin1String("folder")};
    }
    QString pickFolder() override { calls << QStringLiteral("pickFolder"); return folderAnswer; }
    QString saveAsFile(const QString &name) override { calls << QStringLiteral("saveAs:") + name; return fileAnswer; }
    void diagnostic(const QString &line) override { diagnostics << line; }
};
