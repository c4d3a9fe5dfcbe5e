#pragma once

#include <QString>
#include <climits>
#include <vector>

#include "Model.h"

// The model library: the model images of one folder turned into template clouds at an analysis
// resolution, with the point-count statistics that the birth rule needs.
struct ModelLibrary {
  std::vector<Model> models;  // by file name, ignoring case; only models that give a template
  int fewestPoints = INT_MAX;  // points of the smallest template (INT_MAX without models)
  int largestPoints = 0;       // points of the largest template
};

// The usable model images of the folder, as read (no template yet). An image that cannot give a
// template is left out with a warning, so no track is ever handed a blank one.
std::vector<Model> readModelFiles(const QString& folder);

// Builds the model's template at the analysis resolution 1/resolution: one point per opaque
// pixel of the image reduced by nearest neighbour, relative to the model centre, its hue times
// colorFactor as z; and its width, height and largest dimension.
Model buildTemplate(Model model, int resolution, double colorFactor);

// The library of the folder at this resolution and colour factor.
ModelLibrary loadModelLibrary(const QString& folder, int resolution, double colorFactor);

// Whether both lists hold the same model names in the same order (tracks refer to their model by
// its place in the list).
bool sameModelNames(const std::vector<Model>& a, const std::vector<Model>& b);
