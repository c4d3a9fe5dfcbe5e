// vantrel-bgerror: how far a made background is from the true one, for scripts/auto-background.sh.
// Both are compared in grey, so a colour shift the tracker's grey subtraction never sees does not
// count; prints the median, 99th percentile and largest absolute difference in grey levels.
#include <algorithm>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vantrel-bgerror MADE.png TRUE.png\n";
    return 2;
  }
  const cv::Mat made = cv::imread(argv[1], cv::IMREAD_GRAYSCALE);
  const cv::Mat truth = cv::imread(argv[2], cv::IMREAD_GRAYSCALE);
  if (made.empty() || truth.empty() || made.size() != truth.size()) {
    std::cerr << "vantrel-bgerror: the two images cannot be read or differ in size.\n";
    return 2;
  }
  cv::Mat difference;
  cv::absdiff(made, truth, difference);
  std::vector<uchar> values(difference.begin<uchar>(), difference.end<uchar>());
  const auto at = [&](double share) {
    const auto nth = values.begin() + static_cast<long>(share * (values.size() - 1));
    std::nth_element(values.begin(), nth, values.end());
    return static_cast<int>(*nth);
  };
  std::cout << "median " << at(0.5) << " p99 " << at(0.99) << " max " << at(1.0) << '\n';
  return 0;
}
