// vantrel-blobref: the reference blob tracker over a video, writing one CSV table of tracks that
// vantrel-eval scores with --tracks.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <set>
#include <string>

#include "BlobTracker.h"

namespace {

// Goes to standard output for --help and is appended to the refusal of a bad command line. The
// defaults quoted in it repeat the initial values in BlobSettings, so the two have to change
// together.
const char* const kUsage =
    "usage: vantrel-blobref --video V --background B --models DIR [--mask M]\n"
    "                       [--settings FILE.ini] --out TRACKS.csv\n"
    "Tracks the animals of a video with a plain blob tracker: background difference,\n"
    "threshold, connected components, constant-velocity prediction and minimum-cost\n"
    "assignment. Writes frame_index,id,kind,x,y,heading (frame_index from 0, kind the model\n"
    "file name, heading in radians), as vantrel-eval --tracks reads it.\n"
    "  --models DIR        the model images (*.png with alpha): the smallest sets the minimum\n"
    "                      blob area (half its opaque area), the largest the gating distance\n"
    "                      (its body length); a blob's kind is the model nearest in area\n"
    "  --settings FILE     bgsubthresh, blur, dilate and trackdeath from its [General] group\n"
    "                      (defaults 59, 1, 0 and 10)\n"
    "Exit status: 0 on success, 2 when the input cannot be used.\n";

std::string sizeText(const cv::Mat& image) {
  return std::to_string(image.cols) + "x" + std::to_string(image.rows);
}

}  // namespace

// The inputs are checked and loaded before the output table is opened, because opening it empties
// a table already there; a refusal before that point leaves the old one as it was.
int main(int argc, char** argv) {
  std::string video, backgroundPath, modelsPath, maskPath, settingsPath, outPath;
  auto refuse = [](const std::string& sentence) {
    std::cerr << "vantrel-blobref: " << sentence << '\n';
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    std::string* target = arg == "--video"        ? &video
                          : arg == "--background" ? &backgroundPath
                          : arg == "--models"     ? &modelsPath
                          : arg == "--mask"       ? &maskPath
                          : arg == "--settings"   ? &settingsPath
                          : arg == "--out"        ? &outPath
                                                  : nullptr;
    // Help comes before the check below, which would refuse it: --help has no target and needs no
    // value.
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // The value is taken as it stands, even when it begins with dashes: in "--video --mask" the
    // video is named --mask. An option given twice keeps its last value.
    if (!target || !hasValue)
      return refuse("unknown or incomplete argument \"" + arg + "\".\n" + kUsage);
    *target = argv[++i];
  }
  // An option given an empty value counts as missing here; the mask and the settings file may be
  // left out.
  if (video.empty() || backgroundPath.empty() || modelsPath.empty() || outPath.empty())
    return refuse(std::string("--video, --background, --models and --out are needed.\n") + kUsage);

  // Every input is a plain file: the video library would take another name for a capture
  // pipeline or a numbered image sequence. Its own log lines are silenced; the sentences here
  // say what went wrong.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // Empty paths are skipped, which makes the mask and the settings optional. The error_code
  // overloads report a failing lookup as false instead of throwing.
  for (const auto& [path, what] : {std::pair{&video, "video"},
                                   {&backgroundPath, "background"},
                                   {&maskPath, "mask"},
                                   {&settingsPath, "settings file"}}) {
    std::error_code ec;
    if (!path->empty() && !std::filesystem::is_regular_file(*path, ec))
      return refuse(
          "The " + std::string(what) + " " + *path +
          (std::filesystem::exists(*path, ec) ? " is not a regular file." : " does not exist."));
  }
  // IMREAD_COLOR converts what the file holds to 8-bit BGR, the form BlobTracker asks for.
  const cv::Mat background = cv::imread(backgroundPath, cv::IMREAD_COLOR);
  if (background.empty())
    return refuse("The background " + backgroundPath + " cannot be read as an image.");
  // Without --mask this stays empty, which BlobTracker accepts as having no mask.
  cv::Mat mask;
  if (!maskPath.empty()) {
    mask = cv::imread(maskPath, cv::IMREAD_GRAYSCALE);
    if (mask.empty()) return refuse("The mask " + maskPath + " cannot be read as an image.");
    if (mask.size() != background.size())
      return refuse("The mask " + maskPath + " is " + sizeText(mask) + " but the background is " +
                    sizeText(background) + ".");
  }
  std::vector<BlobModel> models;
  std::vector<std::string> leftOut;
  std::string error;
  if (!readBlobModels(modelsPath, &models, &leftOut, &error)) return refuse(error);
  // Images left out are warnings: the run goes on with the models that remain.
  for (const std::string& note : leftOut) std::cerr << "vantrel-blobref: " << note << '\n';
  BlobSettings settings;
  if (!settingsPath.empty() && !readBlobSettings(settingsPath, &settings, &error))
    return refuse(error);

  cv::VideoCapture capture(video);
  if (!capture.isOpened()) return refuse("The video " + video + " cannot be opened.");
  std::ofstream out(outPath);
  if (!out) return refuse("The table " + outPath + " cannot be written; check the folder.");
  // Replaces refuse once the table is open. The stream is closed before the file is removed, since
  // some platforms do not delete an open file.
  auto fail = [&](const std::string& sentence) {
    out.close();
    std::remove(outPath.c_str());  // no half-written table is left behind
    return refuse(sentence);
  };

  BlobTracker tracker(background, mask, models, settings);
  out << "frame_index,id,kind,x,y,heading\n";
  // A track gives one row for each frame it is seen in, so the set counts distinct tracks for the
  // summary.
  std::set<int> ids;
  cv::Mat frame, colour;
  int frameIndex = 0;
  // The index rises after a frame has been processed, so after the loop it equals the number of
  // frames read; the empty-video check and the summary use it as that count.
  for (; capture.read(frame); ++frameIndex) {
    if (frame.size() != background.size())
      return fail("Frame " + std::to_string(frameIndex) + " of " + video + " is " +
                  sizeText(frame) + " but the background is " + sizeText(background) + ".");
    // The tracker takes BGR; in the last branch colour shares the pixels of frame without a copy.
    if (frame.channels() == 1)
      cv::cvtColor(frame, colour, cv::COLOR_GRAY2BGR);
    else if (frame.channels() == 4)
      cv::cvtColor(frame, colour, cv::COLOR_BGRA2BGR);
    else
      colour = frame;
    for (const BlobTrackRow& row : tracker.track(colour, frameIndex)) {
      char line[256];
      std::snprintf(line, sizeof line, "%d,%d,%s,%.3f,%.3f,%.5f\n", row.frame, row.id,
                    row.kind.c_str(), row.x, row.y, row.heading);
      out << line;
      ids.insert(row.id);
    }
  }
  if (frameIndex == 0) return fail("The video " + video + " has no frame that can be read.");
  // Closing flushes the rows still buffered, so the stream is tested afterwards; testing it before
  // would miss a disk that filled up during the last write.
  out.close();
  if (!out) return fail("The table " + outPath + " could not be written completely.");
  std::cout << "vantrel-blobref: " << frameIndex << " frames, " << ids.size() << " tracks, "
            << "minimum blob area " << tracker.minimumArea() << " px, gate " << tracker.gate()
            << " px; wrote " << outPath << '\n';
  return 0;
}
