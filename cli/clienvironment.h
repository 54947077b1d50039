#pragma once

#include <functional>
#include <QString>

#include "download/request.h"

namespace vellora::cli {

class TerminalView;

// The download request's questions, answered from the command line: the code stands in the entry, and
// DESTINATION answers the folder picker and the save-as dialog. Folders are made here, so that a
// destination that cannot be written stops the command before any transfer starts.
class CommandLineEnvironment : public download::RequestEnvironment {
public:
    CommandLineEnvironment(QString code, QString destination, TerminalView &view);

    QString entryText() override { return m_code; }
    QString choice() override { return QStringLiteral("code"); }
    bool hasTreeSelection() override { return false; }
    download::SignedLinks signedLinksForSelection() override;
    QString pickFolder() override;
    QString saveAsFile(const QString &initialFileName) override;
    void diagnostic(const QString &line) override;
    std::optional<storage::BlobProperties> checkedProperties(const QString &link) override
    {
        return link == m_code ? m_checked : std::nullopt;
    }
    // The plan made before the start checks the space (setBeforeStart).
    bool checksSpace() override { return bool(m_beforeStart); }
    // Why no destination was given: the file is there already, the folder lists nothing, or DESTINATION
    // cannot be written.
    download::TransferOutcome noDestination() override;

    // What the check of the code found for its blob.
    void setChecked(const std::optional<storage::BlobProperties> &properties) { m_checked = properties; }

    // Unless `force`, a file DESTINATION that already holds the blob is not downloaded again: the
    // save-as answer is then "" and alreadyThere() says why.
    void setForce(bool force) { m_force = force; }
    QString alreadyThere() const { return m_alreadyThere; }
    // Set when the code is a folder code that lists no file; nothing was started then.
    bool nothingThere() const { return m_nothingThere; }

    // Called once the destination is known and before anything is made there: with the file to write
    // (or the folder to fill) and whether it is a folder. Returning false stops the request there, with
    // nothing created; stopped() then tells so.
    using BeforeStart = std::function<bool(const QString &destination, bool folder)>;
    void setBeforeStart(BeforeStart beforeStart) { m_beforeStart = std::move(beforeStart); }
    bool stopped() const { return m_stopped; }

    // Set when DESTINATION could not be used; nothing was started then.
    QString localError() const { return m_localError; }
    // The destination handed to the request, "" before it asked.
    QString chosen() const { return m_chosen; }
    bool choseFolder() const { return m_folder; }

private:
    QString refuse(const QString &error, int osError = 0);
    QString usableFolder(const QString &folder);

    QString m_code;
    QString m_destination;   // absolute
    bool m_namesFolder;      // DESTINATION ended with a separator
    TerminalView &m_view;
    QString m_localError;
    download::LocalError m_localClass = download::LocalError::None;
    QString m_chosen;
    bool m_folder = false;
    bool m_force = false;
    QString m_alreadyThere;
    bool m_nothingThere = false;
    BeforeStart m_beforeStart;
    bool m_stopped = false;
    std::optional<storage::BlobProperties> m_checked;
};

} // namespace vellora::cli
