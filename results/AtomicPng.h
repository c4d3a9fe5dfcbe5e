#pragma once

#include <QString>
#include <opencv2/core.hpp>

// Writes image as a PNG at path so that a reader finds the earlier file or the new one whole,
// never half of it: written under a temporary name beside it, then renamed into place. The
// folder must exist. Returns false, the earlier file untouched, with *why set to a sentence.
bool writePngAtomically(const QString& path, const cv::Mat& image, QString* why = nullptr);

// Writes image as a PNG at path in place; why it could not be (a sentence's end), empty when it was.
QString pngWriteFailure(const QString& path, const cv::Mat& image);
