#pragma once

#include <QString>
#include <opencv2/core.hpp>
#include <vector>

// The one check of a tracker's inputs, shared by the window (which renders the findings in its
// own words) and the batch tool (which prints their sentences).

// Paths of the inputs; an empty path stands for an input that was not chosen (the mask is
// optional).
struct TrackerInputs {
  QString video;
  QString background;
  QString mask;
  QString models;
};

struct InputFinding {
  enum Problem {
    VideoNotChosen,
    VideoUnreadable,    // cannot be opened, or its first frame cannot be read
    VideoSizeMismatch,  // frames and background differ in size
    BackgroundNotChosen,
    BackgroundUnreadable,
    MaskUnreadable,
    MaskSizeMismatch,
    ModelsNotChosen,
    ModelFolderWithoutImages,  // missing folder, or no PNG in it
    ModelsUnusable,            // no PNG in the folder has alpha and an opaque animal
  };
  Problem problem;
  QString sentence;  // for the user, names the file and what to do
};

// What the check learnt about the inputs on the way (empty or zero where it could not).
struct InputFacts {
  cv::Mat background;  // 8-bit BGR
  cv::Size frameSize;
  double frameRate = 0.0;
  double frameCount = 0.0;  // as the container announces it; may be wrong or unknown (<= 0)
};

// Checks every input and returns all findings at once, in the order background, mask, models,
// video. Never throws: a file that makes a decoder throw is reported as unreadable.
std::vector<InputFinding> checkInputs(const TrackerInputs& inputs, InputFacts* facts = nullptr);

bool hasFinding(const std::vector<InputFinding>& findings, InputFinding::Problem problem);
