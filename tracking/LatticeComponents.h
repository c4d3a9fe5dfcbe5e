#pragma once

#include <opencv2/core.hpp>
#include <vector>

// The 8-connected groups of occupied cells of a lattice (a frame's detections, one cell per
// sample of the analysis resolution), found from the occupied cells alone, so that the cost
// follows the number of detections rather than the size of the frame.
//
// Groups are numbered as cv::connectedComponents (8-connectivity) numbers them on the whole
// lattice image: in the order of their first 2 x 2 block of cells (blocks at even rows and
// columns, scanned row of blocks by row of blocks). Which blob comes first decides ties in the
// blob bookkeeping, so the numbers must not change with the way they are found.
struct LatticeComponents {
  std::vector<int> componentOf;  // per cell given, in the order given
  std::vector<int> area;         // per component: its distinct cells
};

// cells: column and row of each occupied cell, both >= 0; a cell may be given more than once.
LatticeComponents latticeComponents(const std::vector<cv::Point>& cells);
