#pragma once

#include <QLoggingCategory>

// Diagnostics of the engine. "vantrel.tracking" carries the lines written once per run or per
// action (models loaded, reports); "vantrel.tracking.frame" the lines written on every frame,
// off unless enabled (QT_LOGGING_RULES="vantrel.tracking.frame.debug=true"), so that a long run
// does not spend its time printing.
Q_DECLARE_LOGGING_CATEGORY(lcTracking)
Q_DECLARE_LOGGING_CATEGORY(lcFrame)
