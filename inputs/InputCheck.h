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
    // Found only when the options are given:
    ModelsVanish,   // no model gives a template point at the analysis resolution
    VideoTooShort,  // fewer frames than the loop tracks (the first and the last are not)
    // Warnings: the run can go on, but the user should know.
    ModelVanishes,      // one model gives no template point at the analysis resolution
    ModelLargerThanFrame,
    MaskEmpty,          // the mask leaves nothing to track
    MaskNotBinary,      // values other than 0 and 255
  };
  Problem problem;
  QString sentence;  // for the user, names the file and what to do
  bool warning = false;
};

// What the check learnt about the inputs on the way (empty or zero where it could not).
struct InputFacts {
  cv::Mat background;  // 8-bit BGR
  cv::Size frameSize;
  double frameRate = 0.0;
  double frameCount = 0.0;  // as the container announces it (checked against the decoder when
                            // under 3); may be wrong or unknown (<= 0)
};

struct TrackerOptions;

// Checks every input and returns all findings at once, in the order background, mask, models,
// video. With options, also whether the models survive the analysis resolution. Never throws: a
// file that makes a decoder throw is reported as unreadable. Images are read only from regular
// files.
std::vector<InputFinding> checkInputs(const TrackerInputs& inputs, InputFacts* facts = nullptr,
                                      const TrackerOptions* options = nullptr);

// The findings that stop a run (everything but warnings).
std::vector<InputFinding> errorsOf(const std::vector<InputFinding>& findings);

// The number of template points a model image gives at analysis resolution 1/n.
int templatePointCount(const cv::Mat& modelBGRA, int n);

bool hasFinding(const std::vector<InputFinding>& findings, InputFinding::Problem problem);
