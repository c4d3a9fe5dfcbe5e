#pragma once

#include <opencv2/core.hpp>

// The arena's lighting as a frame sees it against the background picture. Daylight through a
// window, a lamp warming up or a camera's automatic exposure scale every pixel of the arena by
// one slowly changing factor; a fixed background then differs from every pixel of the frame,
// and a threshold set for a steady light sees foreground everywhere.
//
// lightGain is the median, over a sparse grid of pixels inside the mask, of the frame's grey
// level over the background's. Animals cover a small share of the floor, so the median is the
// floor's change of light. Background pixels darker than 16 grey levels are left out (their
// ratio is mostly sensor noise), and a frame with fewer than 50 usable samples, or of another
// size than the background, gives 1.
double lightGain(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& mask);

// Whether a gain is a change of light the background can follow. Beyond a factor of 2 either
// way the frame is blank, or the lights were switched, or the camera moved: such a frame is
// compared with the background as it is, and the flood guard deals with it.
bool followableGain(double gain);

// The gain to scale the background by for this frame: its lightGain when the background can
// follow it and it moves some background pixel by half a grey level or more, otherwise 1.
double followedGain(const cv::Mat& frame, const cv::Mat& background, const cv::Mat& mask);

// How much the grey levels of an image vary over the floor: the median absolute deviation from
// their median, on the grid of lightGain inside the mask (0 for an image of another type).
double greySpread(const cv::Mat& image, const cv::Mat& mask);

// Whether a frame of this spread is one grey all over (a camera glitch) where the background
// picture, of backgroundSpread, shows the floor's texture: below a quarter of it, and only over
// a floor whose texture spreads by 2 grey levels or more (a flatter floor could look blank).
bool blankSpread(double frameSpread, double backgroundSpread);

// The background scaled by the gain (rounded and saturated per channel), into scaled.
void scaleBackground(const cv::Mat& background, double gain, cv::Mat& scaled);
