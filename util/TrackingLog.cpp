/*
 * Defines the engine's two logging categories; per-frame debug output starts disabled.
 */
#include "TrackingLog.h"

Q_LOGGING_CATEGORY(lcTracking, "vantrel.tracking")
Q_LOGGING_CATEGORY(lcFrame, "vantrel.tracking.frame", QtInfoMsg)
