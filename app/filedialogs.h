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

// The toolkit's own folder picker and save-as dialog.
class QtFileDialogs : public FileDialogs {
public:
    explicit QtFileDialogs(QWidget *parent) : m_parent(parent) {}
    QString pickFolder() override;
    QString saveAsFile(const QString &initialFileName) override;

private:
    QWidget *m_parent;
};

} // namespace vellora
