#pragma once

#include <functional>
#include <optional>
#include <QLabel>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "app/transferfigures.h"
#include "download/transfer.h"

class QProgressBar;
class QPushButton;
class QStackedLayout;

namespace vellora {

// A label that shows its text on one line, cut with "…" where it is too long; the whole text is its
// tool tip then. It asks for no width of its own, so a longer text never moves its neighbours.
class OneLineLabel : public QLabel {
public:
    explicit OneLineLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();
    QString m_full;
};

// The strip above the log view that says how far the transfer is: a bar, the bytes done of the total,
// the percentage, the rate, the time left and for a folder the files; at the end the outcome in one
// line. "Open folder" opens where the transfer writes. The strip keeps one height in every state, so
// nothing around it moves.
class ProgressStrip : public QWidget {
public:
    explicit ProgressStrip(QWidget *parent = nullptr);

    // A transfer into `destination` (a file, or for a folder the folder) starts: the last one's figures go.
    void beginTransfer(const QString &destination, bool folder);
    // `nowMs`: a monotonic clock in milliseconds, when the engine published it.
    void showProgress(const download::TransferProgress &progress, qint64 nowMs);
    void showOutcome(const download::TransferOutcome &outcome);

    // The folder "Open folder" opens; empty before the first transfer.
    QString folderToOpen() const { return m_folder; }
    // How "Open folder" opens a folder (QDesktopServices by default; tests watch it).
    void setOpener(std::function<bool(const QUrl &)> opener) { m_opener = std::move(opener); }

    QProgressBar *bar() const { return m_bar; }
    QPushButton *openFolderButton() const { return m_openFolder; }
    QLabel *amountsLabel() const { return m_amounts; }
    QLabel *percentLabel() const { return m_percent; }
    QLabel *rateLabel() const { return m_rate; }
    QLabel *timeLeftLabel() const { return m_timeLeft; }
    OneLineLabel *filesLabel() const { return m_files; }
    OneLineLabel *outcomeLabel() const { return m_outcome; }
    bool showsOutcome() const;
    // The kind of the outcome shown; nullopt while a transfer runs or before the first.
    std::optional<download::OutcomeKind> shownOutcome() const;

private:
    void draw();
    void openFolder();

    TransferFigures m_figures;
    download::OutcomeKind m_shownKind = download::OutcomeKind::Failed;
    QString m_folder;
    std::function<bool(const QUrl &)> m_opener;
    QProgressBar *m_bar;
    QPushButton *m_openFolder;
    QStackedLayout *m_lines;
    QWidget *m_figuresLine;
    QLabel *m_amounts;
    QLabel *m_percent;
    QLabel *m_rate;
    QLabel *m_timeLeft;
    OneLineLabel *m_files;
    OneLineLabel *m_outcome;
};

} // namespace vellora
