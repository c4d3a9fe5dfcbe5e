#pragma once

#include <QString>

#include "ui_Vantrel.h"

// Gives every control of the form that has none a tooltip saying what it does, in the units it
// uses, so a user need not look up a name.
void addControlTips(Ui::VantrelClass& ui);

// The name a settings key's control shows on screen ("Track Search Distance" for trackdist),
// or an empty string for a key without a control.
QString onScreenName(const QString& key);
