#include "KindByArea.h"

#include <cmath>
#include <limits>

namespace {

// The nearest model must be nearer than the next by this ratio of areas: between two models a
// sixth apart in length (about a third in area) an animal is counted only within the third of
// the way nearest either, and foreground noise of a few per cent never tips a vote.
const double kClearMargin = std::log(1.07);

}  // namespace

int kindOfArea(double points, const std::vector<Model>& models) {
  if (!(points > 0)) return -1;
  double nearest = std::numeric_limits<double>::infinity(), next = nearest;
  int chosen = -1;
  for (std::size_t m = 0; m < models.size(); ++m) {
    const double size = static_cast<double>(models[m].cloud.size());
    if (size <= 0) continue;
    const double distance = std::fabs(std::log(points / size));
    if (distance < nearest) {
      next = nearest;
      nearest = distance;
      chosen = static_cast<int>(m);
    } else if (distance < next) {
      next = distance;
    }
  }
  return next - nearest >= kClearMargin ? chosen : -1;
}
