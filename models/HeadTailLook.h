#pragma once

#include <Eigen/Core>

#include "Alignment.h"

// Which end of an animal is its head, told by how its body looks rather than by its outline.
// Head and abdomen outline nearly alike, so at birth the outline's fit of the two ends differs
// by a few hundredths of a square pixel and chooses an end by chance; the model image's pattern
// of light and dark along the body (a darker head, a paint mark on the abdomen) tells them apart.

// How unlike the animal a placed template looks: over the template points with a detection
// within `radius` pixels (x, y), the mean squared difference between the point's grey and that
// detection's grey, each taken relative to its own mean over those pairs, so that a model cut
// under other light compares by its pattern and not its level. NaN with fewer than
// kFewestLookPairs pairs: too little of the body to judge.
constexpr int kFewestLookPairs = 8;
double lookMismatch(const Target& target, const PointCloudRGB& templ, const Eigen::Matrix4f& pose,
                    int radius);

// Whether the template half turned about its centre looks more like the animal than as placed.
// False when either way cannot be judged.
bool turnedLooksBetter(const Target& target, const PointCloudRGB& templ,
                       const Eigen::Matrix4f& pose, int radius);

// A birth's placement facing the end its look prefers: when the half-turned template looks more
// like the animal, it is registered again from there (the outline then settles that end onto the
// detections) and that alignment is kept, unless it fits the outline clearly worse than the
// placement (the ends differ in shape, and the outline knows better) or swung back past a
// quarter turn.
Placement faceByLook(const Target& target, const PointCloudRGB& templ, const Placement& placement,
                     const RegistrationSettings& settings);
