/*
 * Answers a proxy's demand for credentials by putting a modal sign-in dialog in front of the user.
 * The constructor registers a callback with the storage layer, and a challenge passed to it
 * arrives in ask(), on whichever thread raised it. ask() brings the dialog to the parent widget's
 * thread, blocking the caller when that is another one, and hands back the typed pair or nullopt.
 */
#include "app/proxyprompt.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QThread>

namespace vellora {

ProxyPrompt::ProxyPrompt(QWidget *parent) : m_parent(parent)
{
    storage::setProxyCredentialsAsker([this](const storage::ProxyChallenge &challenge) { return ask(challenge); });
}

ProxyPrompt::~ProxyPrompt()
{
    // The registered callback holds this, so it must be replaced before the members go away.
    storage::setProxyCredentialsAsker({});
}

std::optional<storage::ProxyCredentials> ProxyPrompt::ask(const storage::ProxyChallenge &challenge)
{
    QWidget *parent = m_parent.data();
    if (m_stopped || !parent)
        return std::nullopt;
    // A blocking queued call to the thread it is made from would deadlock, so that case opens the
    // dialog directly.
    if (QThread::currentThread() == parent->thread())
        return askInDialog(parent, challenge);
    std::optional<storage::ProxyCredentials> answer;
    QMetaObject::invokeMethod(
        parent,
        [this, &answer, &challenge] {
            // stop() may have run, or the parent gone, while this call sat in the event queue;
            // answer then stays nullopt.
            if (!m_stopped && m_parent)
                answer = askInDialog(m_parent.data(), challenge);
        },
        Qt::BlockingQueuedConnection);
    return answer;
}

std::optional<storage::ProxyCredentials> ProxyPrompt::askInDialog(QWidget *parent,
                                                                  const storage::ProxyChallenge &challenge)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Proxy sign-in"));
    auto *form = new QFormLayout(&dialog);
    QString text = QStringLiteral("The proxy ") + challenge.proxy + QStringLiteral(" asks for a user name and password.");
    if (challenge.refused)
        text += QStringLiteral("\nIt refused the ones it was given.");
    if (!challenge.realm.isEmpty())
        text += QStringLiteral("\nIt names itself \"") + challenge.realm + QStringLiteral("\".");
    auto *label = new QLabel(text, &dialog);
    label->setWordWrap(true);
    form->addRow(label);
    auto *user = new QLineEdit(&dialog);
    user->setObjectName(QStringLiteral("proxyUser"));
    auto *password = new QLineEdit(&dialog);
    password->setObjectName(QStringLiteral("proxyPassword"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("User name"), user);
    form->addRow(QStringLiteral("Password"), password);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // An empty user name counts as a cancel, but an empty password is passed on.
    if (dialog.exec() != QDialog::Accepted || user->text().isEmpty())
        return std::nullopt;
    return storage::ProxyCredentials{user->text(), password->text()};
}

} // namespace vellora
