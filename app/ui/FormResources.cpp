/*
 * Runs Q_INIT_RESOURCE from file scope, since the macro cannot be used inside a namespace.
 */
#include "FormResources.h"

#include <QtCore/QtGlobal>

#include "ui_Vantrel.h"

static void initResourcesOutsideNamespace() { Q_INIT_RESOURCE(Vantrel); }

void initFormResources() { initResourcesOutsideNamespace(); }
