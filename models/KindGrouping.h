#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "AnimalSamples.h"

// Sorting isolated animals into kinds by body length and colour, and averaging each kind into a
// model image.

struct GroupingRule {
  // Two groups are different kinds only when their typical animals differ by this share of
  // length, or by this distance in colour (8-bit CIE Lab, so brightness counts as well as hue),
  // or by both together in proportion...
  double lengthShare = 0.15;
  double colourDistance = 15;
  // ...and when the two groups stand clearly apart compared with the spread within each (a split
  // of one kind with some spread in size does not pass).
  double separation = 6;
  int fewestMembers = 3;  // and each has at least this many animals (or this share of all)
  double fewestShare = 0.05;
  int mostKinds = 6;
};

// The kinds among the samples, as lists of sample indices, the longest kind first.
std::vector<std::vector<int>> groupKinds(const std::vector<AnimalSample>& samples,
                                         const GroupingRule& rule);

// The model image of one kind: 8-bit BGRA, head toward +x, the kind's centre at (cols / 2,
// rows / 2). A pixel that was the animal's in at least half of the aligned samples is opaque
// (alpha 255) in the mean colour of those samples; one that was so less often (but in at least a
// fifth) keeps its share as a faint alpha below the loader's opaque level, so the template holds
// the majority shape only.
cv::Mat averageKind(const std::vector<AnimalSample>& samples, const std::vector<int>& members);

// Length and mean colour of a model image, measured as the samples are: from the moments of its
// opaque pixels and their mean Lab colour.
struct ModelShape {
  double length = 0;
  double axis = 0;  // principal axis, radians in (-pi/2, pi/2]
  cv::Vec3d lab;
  bool valid = false;
};
ModelShape measureModel(const cv::Mat& bgra);
