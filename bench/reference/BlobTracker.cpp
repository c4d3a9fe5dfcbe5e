/*
 * Finds animals as blobs that differ from a still background and links them from frame to frame
 * into numbered tracks. Model images supply an opaque area and a length: the areas set the
 * smallest blob accepted and the kind a track is named after, the lengths set how far a blob may
 * lie from a track's predicted position. For each frame, track() calls detect(), drops stale
 * tracks, solves one assignment of tracks to blobs, updates the matched tracks and starts new ones
 * from the blobs left over. Tracks and the next id carry over between calls, so frames must come
 * in with increasing indices.
 */
#include "BlobTracker.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <system_error>

namespace {

constexpr double kPi = 3.14159265358979323846;
// A pair beyond the gate costs this much: the assignment first matches as many pairs within the
// gate as it can, then minimises their distances.
constexpr double kForbidden = 1e9;
// Above this speed the blob's axis is turned to face the way the track moves.
constexpr double kMovingSpeed = 0.5;

std::string lowered(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The carriage return is trimmed as well, because getline leaves it at the end of each line of a
// file with Windows line endings.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The angle in (-pi, pi].
double wrapped(double angle) {
  // std::remainder gives a value in [-pi, pi], so just the lower end has to be moved: -pi becomes
  // pi, which gives each direction a single value.
  const double a = std::remainder(angle, 2 * kPi);
  return a <= -kPi ? a + 2 * kPi : a;
}

double angleBetween(double a, double b) { return std::abs(wrapped(a - b)); }

}  // namespace

// On failure only *why is set and the model is left as it was. The name is not touched here; the
// caller fills it in.
bool measureModel(const cv::Mat& image, BlobModel* model, std::string* why) {
  if (image.empty()) {
    *why = "the file cannot be read as an image";
    return false;
  }
  // Two channels are grey with alpha and four are colour with alpha. In both, alpha is the last
  // channel, which is the one extracted below.
  if (image.channels() != 2 && image.channels() != 4) {
    *why = "the image has no alpha channel";
    return false;
  }
  cv::Mat alpha;
  cv::extractChannel(image, alpha, image.channels() - 1);
  // 16-bit alpha is scaled so that the threshold below means the same at both depths: 65535 / 257
  // = 255.
  if (alpha.depth() != CV_8U)
    alpha.convertTo(alpha, CV_8U, alpha.depth() == CV_16U ? 1 / 257.0 : 1);
  const cv::Mat opaque = alpha > 200;
  const int area = cv::countNonZero(opaque);
  if (area == 0) {
    *why = "no pixel of the image is opaque (alpha above 200)";
    return false;
  }
  const cv::Rect box = cv::boundingRect(opaque);
  model->area = area;
  // The longer side of the upright box around the opaque pixels: 40 for an animal of 40 x 15
  // pixels. An animal drawn at a slant is measured by its extent along the image axes, not along
  // its body.
  model->length = std::max(box.width, box.height);
  return true;
}

// One unusable image does not fail the call: it adds a line to *leftOut, which is appended to and
// not cleared. The call fails when the folder cannot be listed or when no image at all is usable.
bool readBlobModels(const std::string& folder, std::vector<BlobModel>* models,
                    std::vector<std::string>* leftOut, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The test for fewer than 4 characters must come before the substr, whose start position would
    // otherwise wrap around below zero.
    if (name.empty() || name[0] == '.' || name.size() < 4 ||
        lowered(name.substr(name.size() - 4)) != ".png" || !fs::is_regular_file(it->path(), ec))
      continue;
    names.push_back(name);
  }
  if (ec) {
    *error = "The model folder " + folder + " cannot be listed (" + ec.message() + ").";
    return false;
  }
  // Directory order is unspecified, and a model's position is its kind index, which also settles
  // ties in kindOfArea(). Names equal but for case are ordered by their exact spelling, so the
  // result is the same on each run.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const std::string la = lowered(a), lb = lowered(b);
    return la != lb ? la < lb : a < b;
  });
  models->clear();
  for (const std::string& name : names) {
    const std::string path = (fs::path(folder) / name).string();
    cv::Mat image;
    try {
      image = cv::imread(path, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
      // The empty image then takes the same path as an unreadable file: measureModel() rejects it
      // and it is listed in *leftOut.
      image.release();  // an absurd header size makes the decoder throw
    }
    BlobModel model;
    model.name = name;
    std::string why;
    if (measureModel(image, &model, &why))
      models->push_back(model);
    else
      leftOut->push_back("The model image " + path + " is left out: " + why + ".");
  }
  if (models->empty()) {
    *error = "The model folder " + folder +
             " holds no usable model image (a PNG with an alpha channel and an opaque animal).";
    return false;
  }
  return true;
}

// Keys missing from the file keep the values the caller put into *settings, and a repeated key
// takes its last value. Values are stored as they are read, so after a failure the settings from
// earlier lines have already changed.
bool readBlobSettings(const std::string& path, BlobSettings* settings, std::string* error) {
  std::ifstream in(path);
  // Opening a directory as a stream can succeed on POSIX systems, hence the separate test.
  if (!in || std::filesystem::is_directory(path)) {
    *error = "The settings file " + path + " cannot be read.";
    return false;
  }
  const struct {
    const char* key;
    int* value;
    int low, high;
  } keys[] = {{"bgsubthresh", &settings->threshold, 0, 254},
              {"blur", &settings->blur, 0, 99},
              {"dilate", &settings->dilate, 0, 99},
              {"trackdeath", &settings->lostLife, 0, 1000}};
  std::string line, group = "General";  // keys before any group header belong to [General]
  for (int number = 1; std::getline(in, line); ++number) {
    line = trimmed(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      group = line.substr(1, line.size() - 2);
      continue;
    }
    const auto equals = line.find('=');
    if (group != "General" || equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals)),
                      text = trimmed(line.substr(equals + 1));
    for (const auto& k : keys) {
      if (key != k.key) continue;
      std::size_t used = 0;
      long value = 0;
      try {
        value = std::stol(text, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // The whole text must be the number: for "12px" stol returns 12 with used = 2, which differs
      // from the length 4, so the line is refused. Empty text and numbers too large for a long
      // make stol throw and arrive here with used = 0.
      if (used == 0 || used != text.size() || value < k.low || value > k.high) {
        *error = path + " line " + std::to_string(number) + ": " + key + " \"" + text +
                 "\" is not a whole number from " + std::to_string(k.low) + " to " +
                 std::to_string(k.high) + ".";
        return false;
      }
      *k.value = static_cast<int>(value);
    }
  }
  return true;
}

// Returns the column of each row, or -1 for a row left without one; min(rows, columns) pairs are
// made, however dear they are. The rows must be equally long and the costs finite: with infinite
// costs the search below could find no next column and would not end.
std::vector<int> minimumCostAssignment(const std::vector<std::vector<double>>& cost) {
  const std::size_t n = cost.size();
  if (n == 0) return {};
  const std::size_t m = cost[0].size();
  // The search below needs a column for each row, so a table with more rows than columns is solved
  // transposed and the answer is turned back; the surplus rows keep -1.
  if (n > m) {
    std::vector<std::vector<double>> transposed(m, std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < m; ++j) transposed[j][i] = cost[i][j];
    const std::vector<int> rowOfColumn = minimumCostAssignment(transposed);
    std::vector<int> columnOfRow(n, -1);
    for (std::size_t j = 0; j < m; ++j) columnOfRow[rowOfColumn[j]] = static_cast<int>(j);
    return columnOfRow;
  }
  // Rows are added one at a time along shortest augmenting paths; u and v are the row and column
  // potentials, column 0 a sentinel that holds the row being added.
  const double inf = std::numeric_limits<double>::infinity();
  // Rows and columns count from 1 here, so that 0 in rowOf can mean a free column. For the costs
  // {1, 2}, {1, 5}, row 1 first takes column 1; adding row 2 then moves row 1 to column 2, for a
  // total of 3 instead of 6.
  std::vector<double> u(n + 1, 0), v(m + 1, 0);
  std::vector<std::size_t> rowOf(m + 1, 0), previous(m + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    rowOf[0] = i;
    std::size_t column = 0;
    std::vector<double> slack(m + 1, inf);
    std::vector<bool> used(m + 1, false);
    do {
      used[column] = true;
      const std::size_t row = rowOf[column];
      double delta = inf;
      std::size_t next = 0;
      for (std::size_t j = 1; j <= m; ++j) {
        if (used[j]) continue;
        // The potentials keep this reduced cost from going below zero, and it is zero for pairs
        // already matched. That is what lets the nearest unused column be settled for good, as in
        // Dijkstra's algorithm.
        const double reduced = cost[row - 1][j - 1] - u[row] - v[j];
        if (reduced < slack[j]) {
          slack[j] = reduced;
          previous[j] = column;
        }
        if (slack[j] < delta) {
          delta = slack[j];
          next = j;
        }
      }
      // Shifting the potentials by delta keeps the matched pairs at zero and brings the chosen
      // column to zero, so the path can go on through it.
      for (std::size_t j = 0; j <= m; ++j) {
        if (used[j]) {
          u[rowOf[j]] += delta;
          v[j] -= delta;
        } else {
          slack[j] -= delta;
        }
      }
      column = next;
    } while (rowOf[column] != 0);
    // Walks the path back from the free column, handing each column the row of the one before it.
    // The sentinel's row, the one being added, ends up in the first column of the path.
    do {
      const std::size_t back = previous[column];
      rowOf[column] = rowOf[back];
      column = back;
    } while (column != 0);
  }
  std::vector<int> columnOfRow(n, -1);
  for (std::size_t j = 1; j <= m; ++j)
    if (rowOf[j] != 0) columnOfRow[rowOf[j] - 1] = static_cast<int>(j - 1);
  return columnOfRow;
}

BlobTracker::BlobTracker(const cv::Mat& background, const cv::Mat& mask,
                         std::vector<BlobModel> models, const BlobSettings& settings)
    : background_(background), models_(std::move(models)), settings_(settings) {
  // The comparison gives 0 or 255, so the bitwise AND in detect() keeps a foreground pixel whole
  // wherever the mask is not zero.
  if (!mask.empty()) mask_ = mask > 0;
  double smallest = std::numeric_limits<double>::infinity(), longest = 0;
  for (const BlobModel& model : models_) {
    smallest = std::min(smallest, model.area);
    longest = std::max(longest, model.length);
  }
  // Half the smallest model: with areas of 400 and 600, blobs under 200 pixels are discarded.
  // Without models detect() accepts blobs of any size, but track() looks up a model for each track
  // and needs at least one.
  minimumArea_ = models_.empty() ? 1 : smallest / 2;
  gate_ = longest;
  // The background is blurred once, with the same kernel detect() uses on frames, so that
  // unchanged edges still cancel out in the difference.
  if (settings_.blur > 1)
    cv::blur(background_, blurredBackground_, cv::Size(settings_.blur, settings_.blur));
}

std::vector<Blob> BlobTracker::detect(const cv::Mat& frame) {
  if (settings_.blur > 1) {
    cv::blur(frame, blurredFrame_, cv::Size(settings_.blur, settings_.blur));
    cv::absdiff(blurredFrame_, blurredBackground_, difference_);
  } else {
    cv::absdiff(frame, background_, difference_);
  }
  cv::cvtColor(difference_, foreground_, cv::COLOR_BGR2GRAY);
  cv::threshold(foreground_, foreground_, settings_.threshold, 255, cv::THRESH_BINARY);
  if (settings_.dilate > 0) {
    // A setting of 2 gives a 5 x 5 ellipse, which joins fragments of one animal that lie close
    // together.
    const int size = 2 * settings_.dilate + 1;
    cv::dilate(foreground_, foreground_,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size)));
  }
  // The mask comes after the dilation, which could otherwise grow blobs back into the excluded
  // area.
  if (!mask_.empty()) foreground_ &= mask_;

  const int count =
      cv::connectedComponentsWithStats(foreground_, labels_, stats_, centroids_, 8, CV_32S);
  std::vector<Blob> blobs;
  // Label 0 is the background.
  for (int label = 1; label < count; ++label) {
    const int area = stats_.at<int>(label, cv::CC_STAT_AREA);
    if (area < minimumArea_) continue;
    const cv::Rect box(
        stats_.at<int>(label, cv::CC_STAT_LEFT), stats_.at<int>(label, cv::CC_STAT_TOP),
        stats_.at<int>(label, cv::CC_STAT_WIDTH), stats_.at<int>(label, cv::CC_STAT_HEIGHT));
    // Comparing with the label leaves out pixels of other blobs that reach into this box. The
    // moments are relative to the box, so its corner is added to the centroid below.
    const cv::Moments m = cv::moments(labels_(box) == label, true);
    Blob blob;
    blob.x = box.x + m.m10 / m.m00;
    blob.y = box.y + m.m01 / m.m00;
    blob.area = area;
    // The direction of the long axis, in image coordinates with y pointing down: 0 for a level
    // blob, pi/2 for an upright one. It cannot tell head from tail; update() settles that.
    blob.axis = 0.5 * std::atan2(2 * m.mu11, m.mu20 - m.mu02);
    blobs.push_back(blob);
  }
  return blobs;
}

int BlobTracker::kindOfArea(double area) const {
  int best = 0;
  for (int k = 1; k < static_cast<int>(models_.size()); ++k)
    if (std::abs(models_[k].area - area) < std::abs(models_[best].area - area)) best = k;
  return best;
}

// The kind with the most votes over the track's life, the lower index on a tie, so a few frames
// with a merged or partly hidden blob do not rename the track.
int BlobTracker::kindOf(const Track& track) const {
  return static_cast<int>(std::max_element(track.kindVotes.begin(), track.kindVotes.end()) -
                          track.kindVotes.begin());
}

void BlobTracker::update(Track& track, const Blob& blob, int frameIndex) {
  if (track.hits > 0) {
    // Frames missed since the last sighting count: from x = 100 in frame 10 to x = 106 in frame 13
    // the speed is 2 per frame. The index must be later than lastFrame, or this divides by zero.
    const double gap = frameIndex - track.lastFrame;
    const double vx = (blob.x - track.x) / gap, vy = (blob.y - track.y) / gap;
    // The first step sets the velocity; later steps are averaged with it against centroid noise.
    track.vx = track.hits == 1 ? vx : 0.5 * (track.vx + vx);
    track.vy = track.hits == 1 ? vy : 0.5 * (track.vy + vy);
  }
  // The axis gives the heading up to a half turn: the half turn that faces the way the track
  // moves, or when it hardly moves the one nearer its previous heading.
  double reference = blob.axis;
  if (std::hypot(track.vx, track.vy) > kMovingSpeed)
    reference = std::atan2(track.vy, track.vx);
  else if (track.hits > 0)
    reference = track.heading;
  // A level blob (axis 0) moving left has the reference pi, so the flipped angle pi is chosen.
  const double flipped = wrapped(blob.axis + kPi);
  track.heading = angleBetween(blob.axis, reference) <= angleBetween(flipped, reference)
                      ? wrapped(blob.axis)
                      : flipped;
  track.x = blob.x;
  track.y = blob.y;
  track.lastFrame = frameIndex;
  ++track.hits;
  ++track.kindVotes[kindOfArea(blob.area)];
}

std::vector<BlobTrackRow> BlobTracker::track(const cv::Mat& frame, int frameIndex) {
  const std::vector<Blob> blobs = detect(frame);

  // Tracks unseen for longer than their lost life are dropped before the assignment.
  tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(),
                               [&](const Track& t) {
                                 // The 1 is the normal step between frames. With a lost life of 2,
                                 // a track last seen in frame 10 can miss 11 and 12 and still be
                                 // matched in 13; in 14 it is dropped.
                                 return frameIndex - t.lastFrame > settings_.lostLife + 1;
                               }),
                tracks_.end());

  std::vector<std::vector<double>> cost(tracks_.size(), std::vector<double>(blobs.size()));
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    const Track& track = tracks_[t];
    // An unseen track is predicted further along its last velocity with each frame, while the gate
    // around that prediction stays the same size.
    const double ahead = frameIndex - track.lastFrame;
    const double px = track.x + track.vx * ahead, py = track.y + track.vy * ahead;
    for (std::size_t b = 0; b < blobs.size(); ++b) {
      const double distance = std::hypot(blobs[b].x - px, blobs[b].y - py);
      cost[t][b] = distance <= gate_ ? distance : kForbidden;
    }
  }
  const std::vector<int> assigned =
      blobs.empty() ? std::vector<int>(tracks_.size(), -1) : minimumCostAssignment(cost);

  std::vector<bool> blobTaken(blobs.size(), false);
  std::vector<BlobTrackRow> rows;
  auto report = [&](const Track& track) {
    rows.push_back(
        {frameIndex, track.id, models_[kindOf(track)].name, track.x, track.y, track.heading});
  };
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    const int b = assigned[t];
    // The assignment also pairs tracks with blobs beyond the gate when nothing better is left, so
    // those pairs are refused here and the blob stays free to start a track.
    if (b < 0 || cost[t][b] >= kForbidden) continue;  // coasting: not written
    blobTaken[b] = true;
    update(tracks_[t], blobs[b], frameIndex);
    report(tracks_[t]);
  }
  for (std::size_t b = 0; b < blobs.size(); ++b) {
    if (blobTaken[b]) continue;
    Track track;
    track.id = nextId_++;
    // The votes need one slot per model before update() casts the first one.
    track.kindVotes.assign(models_.size(), 0);
    update(track, blobs[b], frameIndex);
    report(track);
    tracks_.push_back(std::move(track));
  }
  std::sort(rows.begin(), rows.end(),
            [](const BlobTrackRow& a, const BlobTrackRow& b) { return a.id < b.id; });
  return rows;
}
