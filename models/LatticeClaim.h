#pragma once

#include <vector>

#include "Model.h"

// Claiming without a search tree. Detections lie on the lattice of the analysis resolution
// (x = spacing * column, y = spacing * row), so the detections a placed template claims are
// found by marking, around each template point, the lattice cells whose planar squared distance
// (in float, as the k-d tree computes it) is strictly below radius squared, and reading every
// detection's cell.
//
// Sets claimed[i] (claimed has one entry per detection) for each claimed detection and returns
// true; detections with a non-finite x or y are never claimed. Returns false without touching
// claimed when a detection within reach of the template is off the lattice, or the template
// spreads over more cells than is sensible: the caller then needs a general search.
bool claimOnLattice(const PointCloudRGB& detections, const PointCloudRGB& placedTemplate,
                    int radius, int spacing, std::vector<char>& claimed);

// The general search with the same rule: a k-d tree over the detections flattened to z = 0,
// one radius query per finite template point.
void claimByTree(const PointCloudRGB& detections, const PointCloudRGB& placedTemplate, int radius,
                 std::vector<char>& claimed);
