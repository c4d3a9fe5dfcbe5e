// Draws the application icon: a thick black hexagonal frame (flat sides at top and bottom) around
// the black silhouette of an ant seen from above, on a fully transparent background.
//
//   make-icon <output.png>
//
// The result is the committed app/ui/Vantrel.png; rerun this program to change it.

#include <cmath>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

constexpr int kWidth = 407;
constexpr int kHeight = 353;
constexpr int kFrameThickness = 30;

// Drawing happens at a finer pixel grid through OpenCV's fixed-point coordinates, so the
// silhouette keeps its proportions at this small size.
constexpr int kShift = 4;
constexpr double kScale = 1 << kShift;

const cv::Scalar kBlack(0, 0, 0, 255);
const cv::Scalar kClear(0, 0, 0, 0);

cv::Point fixedPoint(double x, double y) {
  return {static_cast<int>(std::lround(x * kScale)), static_cast<int>(std::lround(y * kScale))};
}

// Flat-topped hexagon: the corners lie left and right of the centre.
std::vector<cv::Point> hexagon(cv::Point2d centre, double radius) {
  std::vector<cv::Point> corners;
  for (int k = 0; k < 6; ++k) {
    const double angle = CV_PI / 3.0 * k;
    corners.push_back(
        fixedPoint(centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)));
  }
  return corners;
}

void fillHexagon(cv::Mat& image, cv::Point2d centre, double radius, const cv::Scalar& colour) {
  const std::vector<std::vector<cv::Point>> polygons{hexagon(centre, radius)};
  cv::fillPoly(image, polygons, colour, cv::LINE_AA, kShift);
}

void body(cv::Mat& image, double x, double y, double halfWidth, double halfLength) {
  cv::ellipse(image, fixedPoint(x, y),
              cv::Size(static_cast<int>(halfWidth * kScale), static_cast<int>(halfLength * kScale)),
              0.0, 0.0, 360.0, kBlack, cv::FILLED, cv::LINE_AA, kShift);
}

// A leg or an antenna: a jointed polyline from the body outwards, drawn on both sides of the
// body's axis.
void limbPair(cv::Mat& image, double axisX, const std::vector<cv::Point2d>& rightSide,
              int thickness) {
  for (const double side : {1.0, -1.0}) {
    for (std::size_t k = 1; k < rightSide.size(); ++k) {
      const cv::Point2d& from = rightSide[k - 1];
      const cv::Point2d& to = rightSide[k];
      cv::line(image, fixedPoint(axisX + side * from.x, from.y),
               fixedPoint(axisX + side * to.x, to.y), kBlack, thickness, cv::LINE_AA, kShift);
    }
  }
}

cv::Mat drawIcon() {
  cv::Mat icon(kHeight, kWidth, CV_8UC4, kClear);
  const cv::Point2d centre((kWidth - 1) / 2.0, (kHeight - 1) / 2.0);

  // The outer hexagon touches all four edges: its width is twice its radius, its height the
  // radius times sqrt(3).
  const double outerRadius = (kWidth - 1) / 2.0;
  fillHexagon(icon, centre, outerRadius, kBlack);
  fillHexagon(icon, centre, outerRadius - kFrameThickness / std::sin(CV_PI / 3.0), kClear);

  const double x = centre.x;
  // Antennae: scape up and out from the head, then the funiculus bent forward.
  limbPair(icon, x, {{8, 92}, {26, 62}, {52, 48}}, 6);
  // Mandibles.
  limbPair(icon, x, {{12, 84}, {15, 72}, {5, 64}}, 5);
  // Legs from the thorax: front pair reaching forward, middle pair sideways, hind pair back.
  limbPair(icon, x, {{8, 134}, {42, 118}, {72, 84}}, 7);
  limbPair(icon, x, {{8, 152}, {56, 146}, {98, 170}}, 7);
  limbPair(icon, x, {{8, 168}, {50, 196}, {82, 258}}, 7);

  body(icon, x, 98, 24, 21);   // head
  body(icon, x, 150, 15, 30);  // thorax
  body(icon, x, 188, 8, 9);    // petiole
  body(icon, x, 238, 33, 45);  // abdomen
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make-icon <output.png>\n";
    return 2;
  }
  try {
    if (!cv::imwrite(argv[1], drawIcon())) {
      std::cerr << "Could not write the icon to " << argv[1]
                << ": check that the folder exists and is writable.\n";
      return 1;
    }
  } catch (const cv::Exception& e) {
    std::cerr << "Could not write the icon to " << argv[1] << ": " << e.what() << '\n';
    return 1;
  }
  return 0;
}
