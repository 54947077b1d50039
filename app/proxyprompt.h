#pragma once

#include <atomic>
#include <optional>
#include <QPointer>
#include <QWidget>

#include "storage/proxy.h"

namespace vellora {

// Asks the user for a proxy's user name and password, in a dialog over the main window, when a proxy
// answers a request with 407 (a code check on the UI thread, or a download on its worker, which waits
// for the answer). What the user types is kept in this process's memory only. Installed for the
// object's lifetime; stop() makes every later ask decline at once (the program is closing).
class ProxyPrompt {
public:
    explicit ProxyPrompt(QWidget *parent);
    ~ProxyPrompt();
    ProxyPrompt(const ProxyPrompt &) = delete;
    ProxyPrompt &operator=(const ProxyPrompt &) = delete;

    void stop() { m_stopped = true; }

    // The dialog itself, shown modally on the UI thread; nullopt when cancelled.
    static std::optional<storage::ProxyCredentials> askInDialog(QWidget *parent,
                                                                const storage::ProxyChallenge &challenge);

private:
    std::optional<storage::ProxyCredentials> ask(const storage::ProxyChallenge &challenge);

    QPointer<QWidget> m_parent;
    std::atomic<bool> m_stopped{false};
};

} // namespace vellora
