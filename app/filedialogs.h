#pragma once

#include <QString>

class QWidget;

namespace vellora {

// The two dialogs the download request asks the user with. Tests answer them directly.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual QString pickFolder() = 0;                                // "" when cancelled
    virtual QString saveAsFile(const QString &initialFileName) = 0;  // "" when cancelled
};

// The toolkit's own folder picker and save-as dialog. Both open where a user keeps downloads: the first
// time the user's download folder (or the home folder when there is none), afterwards the folder last
// chosen in either dialog during this run. Never the working directory, which is the install folder
// when the program is started from the menu.
class QtFileDialogs : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget *parent) : m_parent(parent) {}
    QString pickFolder() override;
    QString saveAsFile(const QString &initialFileName) override;

    // The folder the next dialog opens in.
    QString startFolder() const;

private:
    QWidget *m_parent;
    QString m_lastFolder;   // "" until the user chose something in this run
};

} // namespace vellora
