#pragma once

// Registers the compiled-in resources of the form (the application icon ":/Vantrel/Vantrel.png").
// The resources live in a static library, so every program that builds the form calls this once
// at start, before setupUi.
void initFormResources();
