/*
 * Defines lcFetch enabled from info level up, so qCDebug stays silent.
 */
#include "download/builtin/fetchtrace.h"

Q_LOGGING_CATEGORY(lcFetch, "vellora.fetch", QtInfoMsg)
