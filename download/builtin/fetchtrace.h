#pragma once

#include <QLoggingCategory>

// What the engine does, step by step, for finding where a transfer's time goes: off unless asked for,
// e.g. QT_LOGGING_RULES="vellora.fetch.debug=true" QT_MESSAGE_PATTERN="%{time process} %{message}".
Q_DECLARE_LOGGING_CATEGORY(lcFetch)
