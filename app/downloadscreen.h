#pragma once

#include <QLineEdit>
#include <QWidget>

#include "download/downloadview.h"

class QFrame;
class QLabel;
class QPushButton;
class QScrollBar;
class QTreeWidget;

namespace vellora {

class ButtonRow;
class LogView;
class ProgressStrip;
class RowsLayout;

// A single-line entry whose natural width is a given number of average characters.
class CharWidthLineEdit : public QLineEdit {
public:
    CharWidthLineEdit(int characters, QWidget *parent);
    QSize sizeHint() const override;

private:
    int m_characters;
};

// The working screen (`contentFrame`): the logo and, after a sign-in, the storage tree; the entry with
// "Download Now" and the Pause / Resume / Abort row; the log view; Back and Help. Created once at
// start-up (loading the logo throws ResourceError when it is missing) and laid out by layOut().
class DownloadScreen : public QWidget {
public:
    explicit DownloadScreen(QWidget *parent);
    ~DownloadScreen() override;

    // Lays the screen out for a mode ("code" or "sso") and shows it. Laying out twice changes nothing;
    // once the tree has been placed it stays, also in mode "code".
    void layOut(const QString &mode);

    QPushButton *button(download::Button which) const;
    void showButton(download::Button which, download::Placement placement);
    void hideButton(download::Button which);
    ButtonRow &buttonRow() const { return *m_row; }

    QLabel *entryLabel() const { return m_entryLabel; }
    QLineEdit *entry() const { return m_entry; }
    LogView *logOutput() const { return m_logOutput; }
    ProgressStrip *progressStrip() const { return m_progressStrip; }
    QScrollBar *outputScroll() const { return m_outputScroll; }
    QTreeWidget *ssoTree() const { return m_ssoTree; }
    QScrollBar *ssoTreeScroll() const { return m_ssoTreeScroll; }
    QPushButton *backButton() const { return m_backButton; }
    QPushButton *helpButton() const { return m_helpButton; }
    QLabel *logoLabel() const { return m_logoLabel; }
    QWidget *topFrame() const { return m_topFrame; }
    QWidget *entryFrame() const { return m_entryFrame; }
    QWidget *logOutputFrame() const { return m_logOutputFrame; }
    RowsLayout *grid() const { return m_grid; }
    bool treePlaced() const { return m_treePlaced; }

private:
    void setUpKeyboard();

    RowsLayout *m_grid;
    QWidget *m_entryFrame;
    QLabel *m_entryLabel;
    CharWidthLineEdit *m_entry;
    QPushButton *m_downloadButton;
    QWidget *m_logOutputFrame;
    QWidget *m_topFrame;
    LogView *m_logOutput;
    ProgressStrip *m_progressStrip;
    QScrollBar *m_outputScroll;
    QPushButton *m_pauseButton;
    QPushButton *m_resumeButton;
    QPushButton *m_abortButton;
    QPushButton *m_backButton;
    QPushButton *m_helpButton;
    QTreeWidget *m_ssoTree;
    QScrollBar *m_ssoTreeScroll;
    QLabel *m_logoLabel;
    ButtonRow *m_row;
    bool m_treePlaced = false;
};

} // namespace vellora
