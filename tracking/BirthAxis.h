#pragma once

#include <vector>

#include "Model.h"

// Where a birth's registration starts. A seed is the first leftover detection of an animal (its
// top pixel, as detections come in rows), and a template started there at heading 0 must slide
// half a body and turn up to a quarter turn; on a small animal it often settles across the body,
// covering its middle, and the rest of the body seeds a second track. Started on the body's
// centre along its long axis, the template has only the head-or-tail question left, which the
// registration's second start (the half turn) answers.

struct BirthStart {
  float x = 0.0f, y = 0.0f;
  float angle = 0.0f;  // radians, to turn the template by
};

// The long axis of a cloud's x, y (radians, -pi/2 to pi/2); 0 for fewer than two points or a
// round cloud.
float principalAngle(const PointCloudRGB& cloud);
float principalAngle(const PointCloudRGB& cloud, const std::vector<int>& indices);

// The start for a birth seeded at `seed`: the centre and long axis of the detections among
// `candidates` within `reach` of the centre of those within `reach` of the seed (one step
// towards the body's middle), the template turned from its own long axis (`modelAngle`) onto the
// body's. With fewer than three such detections: the seed, heading 0.
BirthStart birthStart(const pcl::PointXYZRGB& seed, const PointCloudRGB& detections,
                      const std::vector<int>& candidates, float reach, float modelAngle);
