#pragma once

#include <vector>

#include "Model.h"

// Births in blobs whose area their tracks already account for (settings key crowdbirths). Ants
// pressed together at food cover each other, so a crowd's blob is smaller than its animals: a
// blob of eight ants holding seven tracks often has no area left over for the eighth, and the
// blob accounting calls the eighth explained for as long as the crowd stays. Such an ant is
// mostly left behind by its own template sliding onto a neighbour, where it becomes a second
// track on the neighbour and retires; on that frame the blob may bear again, but only on what
// looks like an animal of its own: a compact group of leftover detections of a whole animal's
// area, not the thin fringe along the templates' outlines.

// The groups of leftover detections (8-connected on the lattice of the analysis resolution,
// `resolution` px) of at least `minimumArea` detections: per detection of `leftover`, the index
// of its group among those groups (0, 1, ...), or -1 when its group is smaller.
std::vector<int> wholeAnimalGroups(const PointCloudRGB& leftover, int resolution,
                                   double minimumArea);
