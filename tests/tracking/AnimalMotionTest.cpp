// Moves of single animals between two consecutive frames, as the suggestion measures them: the
// partners must be the same animal, or one pair between animals far apart would set the search
// distance to their spacing.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <utility>
#include <vector>

#include "AnimalMotion.h"

namespace {

struct Disc {
  cv::Point centre;
  int radius;  // 5: an animal's blob (about 80 px); 2: a broken-up remnant (about 13 px)
};

cv::Mat foregroundOf(const std::vector<Disc>& discs) {
  cv::Mat difference(200, 300, CV_8U, cv::Scalar(0));
  for (const Disc& d : discs) cv::circle(difference, d.centre, d.radius, cv::Scalar(90), cv::FILLED);
  return difference;
}

struct MotionCase {
  const char* name;
  std::vector<Disc> before, after;
  std::vector<double> moves;
};

}  // namespace

TEST(AnimalMotion, OnlyMovesOfOneAnimalAreMeasured) {
  const BlobSizes sizes{3, 40, 200};
  const std::vector<MotionCase> cases{
      {"three animals apart, each moving 4 px",
       {{{50, 50}, 5}, {{150, 50}, 5}, {{250, 150}, 5}},
       {{{54, 50}, 5}, {{150, 54}, 5}, {{250, 146}, 5}},
       {4, 4, 4}},
      {"a partner that shrank below an animal's size is still the partner",
       {{{50, 50}, 5}, {{200, 150}, 2}},
       {{{54, 50}, 2}, {{200, 150}, 5}},
       {4}},
      {"a blob that vanished is not paired with another animal's",
       {{{50, 50}, 5}, {{250, 150}, 5}},
       {{{250, 153}, 5}},
       {3}},
      {"a move to where two blobs stand closer than twice the move is ambiguous",
       {{{50, 50}, 5}, {{250, 150}, 5}},
       {{{62, 50}, 5}, {{75, 50}, 5}, {{250, 150}, 5}},
       {0}},
  };
  for (const MotionCase& c : cases) {
    std::vector<double> moves = animalMoves(foregroundOf(c.before), foregroundOf(c.after), 40, sizes);
    std::sort(moves.begin(), moves.end());
    ASSERT_EQ(moves.size(), c.moves.size()) << c.name;
    for (std::size_t i = 0; i < moves.size(); ++i) EXPECT_NEAR(moves[i], c.moves[i], 0.5) << c.name;
  }
}
