#pragma once

#include <vector>

#include "Model.h"

// The detections of one frame sorted into square cells, built once per frame, so that a track
// gathers the detections it can reach without a pass over the whole frame. Which detections a
// track has taken is kept beside it as one flag per detection, not by copying the cloud.
class DetectionIndex {
 public:
  // Indexes the detections (which must outlive the index's use). Cells are cellSize pixels wide;
  // detections with a non-finite x or y are never gathered.
  void build(const PointCloudRGB& detections, float cellSize);

  // The indices, ascending (the detections' input order), of the detections within radius of
  // (x, y) in the image plane whose flag in skip is clear; skip may be null. Reads the flags of
  // those detections only.
  void gather(float x, float y, float radius, const std::vector<char>* skip,
              std::vector<int>& found) const;

  const PointCloudRGB& detections() const { return *detections_; }

 private:
  const PointCloudRGB* detections_ = nullptr;
  float cell_ = 1.0f;
  float originX_ = 0.0f, originY_ = 0.0f;
  int columns_ = 0, rows_ = 0;
  std::vector<int> cellStart_;  // columns_ * rows_ + 1 offsets into byCell_
  std::vector<int> byCell_;     // detection indices, cell by cell, ascending within a cell
};

// The detections at the given indices, in that order.
void copyDetections(const PointCloudRGB& detections, const std::vector<int>& indices,
                    PointCloudRGB& out);
