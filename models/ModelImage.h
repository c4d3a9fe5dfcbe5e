#pragma once

#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>

// What makes a PNG a usable model image: an alpha channel and at least one pixel with alpha above
// 200 (the template's opaque pixels). The model library and the readiness check share this rule,
// so a folder the check accepts always yields templates.

// Converts an image as read with all its channels to 8-bit BGRA: 16-bit images are scaled to 8
// bits, grey-with-alpha becomes BGRA. Returns an empty image, with *why set, when the image has
// no alpha channel or is empty.
cv::Mat toModelBGRA(const cv::Mat& image, QString* why = nullptr);

// True when the BGRA image has at least one pixel with alpha above 200.
bool hasOpaquePixels(const cv::Mat& bgra);

// Reads path with all channels and returns it as 8-bit BGRA when it is a usable model image;
// otherwise an empty image with *why set to a short reason.
cv::Mat readModelImage(const QString& path, QString* why = nullptr);

// The model images of a folder: the readable files named *.png (any case), in the order the
// model library numbers them (by name, ignoring case). Empty for an empty path, which would
// otherwise list the working directory.
QStringList listModelImages(const QString& folder);
