/*
 * Writes small template images into a scene's model folder, loads them through the tracker or the
 * library functions, and checks which images are kept, which points they yield, and the sizes and
 * counts worked out from those points. Each test puts its files in place before it asks the scene
 * for a tracker, whose models() then shows what was read. Expected numbers follow from one rule: a
 * pixel counts when its alpha is above 200, and its position is measured from the image centre.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <climits>
#include <set>

#include "ModelLibrary.h"
#include "TrackingFixtures.h"

using fixtures::opaqueModel;
using fixtures::Params;
using fixtures::Scene;

namespace {

// Keeps the order of the models, so comparing two name lists checks the sorting as well as the
// selection.
QStringList names(const std::vector<Model>& models) {
  QStringList list;
  for (const Model& model : models) list << model.name;
  return list;
}

}  // namespace

TEST(ModelLibrary, ListsPngFilesByNameIgnoringCase) {
  Scene scene(cv::Size(10, 10));
  scene.addModel("b.png", opaqueModel(3, 3));
  scene.addModel("A.png", opaqueModel(3, 3));
  // The upper-case extension must be accepted like the others, while notes.txt below must not be
  // listed.
  scene.addModel("c.PNG", opaqueModel(3, 3));
  QFile notes(scene.modelFolder + "/notes.txt");
  ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
  notes.write("not a model\n");
  notes.close();

  const auto tracker = scene.tracker();
  EXPECT_EQ(names(tracker->models()), QStringList({"A.png", "b.png", "c.PNG"}));
  ASSERT_EQ(tracker->models().size(), 3u);
  EXPECT_EQ(tracker->models()[0].path, scene.modelFolder + "/A.png");
  EXPECT_EQ(tracker->models()[2].image.type(), CV_8UC4);

  // The plain file reader gives the same names in the same order but extracts no points, so a
  // caller must not expect a cloud from it.
  const std::vector<Model> listed = readModelFiles(scene.modelFolder);
  EXPECT_EQ(names(listed), QStringList({"A.png", "b.png", "c.PNG"}));
  for (const Model& model : listed) EXPECT_TRUE(model.cloud.empty());
}

TEST(ModelLibrary, OpaquePixelsBecomeCentredPointsWithHueAndColour) {
  Scene scene(cv::Size(10, 10));
  // 4 x 2 at full resolution: offsets -2 and -1.
  cv::Mat image(2, 4, CV_8UC4, cv::Scalar(255, 255, 255, 0));
  image.at<cv::Vec4b>(0, 0) = cv::Vec4b(0, 0, 255, 200);  // alpha 200 is background
  image.at<cv::Vec4b>(0, 1) = cv::Vec4b(0, 0, 255, 201);  // red
  image.at<cv::Vec4b>(1, 3) = cv::Vec4b(255, 0, 0, 255);  // blue
  scene.addModel("ant.png", image);
  Params params;
  params.colorFactor = 0.5;
  const auto tracker = scene.tracker(params);

  ASSERT_EQ(tracker->models().size(), 1u);
  const Model& model = tracker->models()[0];
  ASSERT_EQ(model.cloud.size(), 2u);
  // A height of 1 marks an unorganised cloud in PCL: the points form a plain list, not an image
  // grid.
  EXPECT_EQ(model.cloud.width, 2u);
  EXPECT_EQ(model.cloud.height, 1u);
  const auto& red = model.cloud[0];
  const auto& blue = model.cloud[1];
  EXPECT_EQ(std::make_tuple(red.x, red.y, red.z), std::make_tuple(-1.0f, -1.0f, 0.0f));
  // Hue becomes depth: blue is 120 on OpenCV's 8-bit hue scale, so z is 120 * 0.5 = 60, while red
  // has hue 0. Pixel column 3, row 1 less the centre (2, 1) gives x 1, y 0.
  EXPECT_EQ(std::make_tuple(blue.x, blue.y, blue.z), std::make_tuple(1.0f, 0.0f, 60.0f));
  // The point's own alpha is 0 whatever the pixel had (201 and 255 here).
  EXPECT_EQ(std::make_tuple(red.b, red.g, red.r, red.a), std::make_tuple(0, 0, 255, 0));
  EXPECT_EQ(std::make_tuple(blue.b, blue.g, blue.r, blue.a), std::make_tuple(255, 0, 0, 0));
  // x spans -1 to 1 (the maximum wins a tie), y spans -1 to 0.
  EXPECT_EQ(model.width, 2);
  // Twice the farthest offset from the centre, 2 * 1, although the points cover only the rows -1
  // and 0.
  EXPECT_EQ(model.height, 2);
  EXPECT_EQ(model.maxDimension, 2);
  // The stored picture stays whole, transparent pixels included.
  EXPECT_EQ(model.image.size(), cv::Size(4, 2));
}

TEST(ModelLibrary, SizeIsTwiceTheFarthestOpaqueOffsetAtTheAnalysisResolution) {
  const struct {
    const char* label;
    cv::Mat image;
    int resolution;
    std::size_t points;
    int width;
    int height;
  } cases[] = {
      // 20 x 10 read at 1/2: 10 x 5 samples, x in -10..8, y in -5..3.
      {"worked example", opaqueModel(20, 10), 2, 50, 20, 10},
      // Opaque only in columns 0..2 of 10: x in -5..-3, the maximum stays at 0.
      {"left of centre",
       [] {
         cv::Mat image(4, 10, CV_8UC4, cv::Scalar(0, 0, 0, 0));
         // Less the centre (5, 2), the columns give x -5 to -3 and the rows y -2 to 1. Twice the
         // farthest offsets, 5 and 2, makes 10 x 4, wider than the 3 opaque columns.
         image(cv::Rect(0, 0, 3, 4)).setTo(cv::Scalar(255, 255, 255, 255));
         return image;
       }(),
       1, 12, 10, 4},
      // Opaque only in the bottom-right pixel of 7 x 5: x = 3, y = 2.
      {"one pixel below right",
       [] {
         cv::Mat image(5, 7, CV_8UC4, cv::Scalar(0, 0, 0, 0));
         // Centres are integer halves, 7 / 2 = 3 and 5 / 2 = 2, so this pixel lies at (3, 2) and a
         // single point still yields a size of 6 x 4.
         image.at<cv::Vec4b>(4, 6) = cv::Vec4b(9, 9, 9, 255);
         return image;
       }(),
       1, 1, 6, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new scene for each case keeps exactly one model in the folder.
    Scene scene(cv::Size(10, 10));
    scene.addModel("ant.png", c.image);
    Params params;
    params.resolution = c.resolution;
    const auto tracker = scene.tracker(params);
    ASSERT_EQ(tracker->models().size(), 1u);
    const Model& model = tracker->models()[0];
    EXPECT_EQ(model.cloud.size(), c.points);
    EXPECT_EQ(model.width, c.width);
    EXPECT_EQ(model.height, c.height);
    EXPECT_EQ(model.maxDimension, std::max(c.width, c.height));
  }

  // The worked example point by point.
  Scene scene(cv::Size(10, 10));
  scene.addModel("ant.png", opaqueModel(20, 10));
  Params params;
  params.resolution = 2;
  const auto tracker = scene.tracker(params);
  std::set<int> xs;
  std::set<int> ys;
  for (const auto& p : tracker->models()[0].cloud) {
    xs.insert(static_cast<int>(p.x));
    ys.insert(static_cast<int>(p.y));
  }
  // Sample i lands at 2 * i - 10, so positions stay in full-resolution pixels and only their
  // spacing grows with the resolution. On y it is 2 * i - 5.
  EXPECT_EQ(xs, std::set<int>({-10, -8, -6, -4, -2, 0, 2, 4, 6, 8}));
  EXPECT_EQ(ys, std::set<int>({-5, -3, -1, 1, 3}));
}

TEST(ModelLibrary, StatisticsCountTheTemplatesOfTheFolderAtTheResolution) {
  Scene scene(cv::Size(10, 10));
  scene.addModel("big.png", opaqueModel(20, 10));   // 200 points
  scene.addModel("small.png", opaqueModel(5, 10));  // 50 points
  const QString other = scene.root + "/other";
  QDir().mkpath(other);
  fixtures::writeImage(other + "/mid.png", opaqueModel(12, 10));  // 120 points
  const QString empty = scene.root + "/empty";
  QDir().mkpath(empty);

  const auto tracker = scene.tracker();
  EXPECT_EQ(tracker->fewestModelPoints(), 50);
  EXPECT_EQ(tracker->largestModelPoints(), 200);

  // A single model sets both statistics, and the scene's own folder adds nothing to them.
  const ModelLibrary mid = loadModelLibrary(other, 1, 0.0);
  EXPECT_EQ(mid.models.size(), 1u);
  EXPECT_EQ(mid.fewestPoints, 120);
  EXPECT_EQ(mid.largestPoints, 120);

  // A rebuild at another resolution recounts the same folder.
  TrackerOptions halved = tracker->options();
  // Starting from the tracker's current options leaves the resolution as the only change.
  halved.resolution = 2;
  ASSERT_TRUE(tracker->setOptions(halved));
  EXPECT_EQ(tracker->models().size(), 2u);
  EXPECT_EQ(tracker->fewestModelPoints(), 10);  // 5 x 10 halves to 2 x 5 (2.5 rounds to even)
  // 20 x 10 halves to 10 x 5 samples.
  EXPECT_EQ(tracker->largestModelPoints(), 50);

  // With no models the statistics are inverted, the fewest far above the largest, so check
  // models.empty() before using either as a count. An empty folder, a missing one and a null path
  // give the same result.
  for (const QString& folder : {empty, scene.root + "/missing", QString()}) {
    const ModelLibrary none = loadModelLibrary(folder, 1, 0.0);
    EXPECT_TRUE(none.models.empty());
    EXPECT_EQ(none.fewestPoints, INT_MAX);
    EXPECT_EQ(none.largestPoints, 0);
  }
}

TEST(ModelLibrary, FolderWithANonAsciiPathLoads) {
  Scene scene(cv::Size(10, 10), cv::Scalar(50, 50, 50), QString::fromUtf8("modèles é/日本"));
  scene.addModel(QString::fromUtf8("fourmi é.png"), opaqueModel(6, 4));
  const auto tracker = scene.tracker();
  ASSERT_EQ(tracker->models().size(), 1u);
  EXPECT_EQ(tracker->models()[0].name, QString::fromUtf8("fourmi é.png"));
  EXPECT_EQ(tracker->models()[0].cloud.size(), 24u);
}

TEST(ModelLibrary, ImagesWithoutAUsableTemplateAreLeftOut) {
  Scene scene(cv::Size(10, 10));
  scene.addModel("a_noalpha.png", cv::Mat(4, 4, CV_8UC3, cv::Scalar(255, 255, 255)));
  // Alpha 200 is the highest value that still counts as background, so this image yields no point
  // at all.
  scene.addModel("b_faint.png", cv::Mat(4, 4, CV_8UC4, cv::Scalar(255, 255, 255, 200)));
  QFile broken(scene.modelFolder + "/c_broken.png");
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("this is not an image");
  broken.close();
  // A folder whose name matches the pattern must not be taken for an image.
  QDir().mkpath(scene.modelFolder + "/d_folder.png");
  // Sorts after the unusable entries, so it is found only if none of them ends the loading early.
  scene.addModel("e_kept.png", opaqueModel(5, 6));

  const auto tracker = scene.tracker();
  EXPECT_EQ(names(tracker->models()), QStringList({"e_kept.png"}));
  // The statistics count only the model that was kept: no empty template lowers them to 0.
  EXPECT_EQ(tracker->fewestModelPoints(), 30);
  EXPECT_EQ(tracker->largestModelPoints(), 30);
}

TEST(ModelLibrary, SixteenBitAndGreyAlphaImagesLoad) {
  Scene scene(cv::Size(10, 10));
  // 16 bits: blue 100 and red 200 in 8-bit terms; the left half opaque, the right one not.
  cv::Mat deep(2, 4, CV_16UC4, cv::Scalar(100 * 257, 0, 200 * 257, 0));
  // Multiplying by 257 maps 8-bit values exactly onto 16 bits (255 * 257 = 65535), so 25700 must
  // come back as 100 and 51400 as 200.
  deep(cv::Rect(0, 0, 2, 2)).setTo(cv::Scalar(100 * 257, 0, 200 * 257, 65535));
  scene.addModel("a_deep.png", deep);
  // Grey 80; one transparent pixel.
  cv::Mat grey(3, 3, CV_8UC1, cv::Scalar(80));
  cv::Mat alpha(3, 3, CV_8UC1, cv::Scalar(255));
  alpha.at<uchar>(1, 1) = 0;
  ASSERT_TRUE(fixtures::writeGreyAlphaPng(scene.modelFolder + "/b_grey.png", grey, alpha));

  const auto tracker = scene.tracker();
  ASSERT_EQ(names(tracker->models()), QStringList({"a_deep.png", "b_grey.png"}));
  const Model& deepModel = tracker->models()[0];
  EXPECT_EQ(deepModel.image.type(), CV_8UC4);
  ASSERT_EQ(deepModel.cloud.size(), 4u);
  EXPECT_EQ(std::make_tuple(deepModel.cloud[0].b, deepModel.cloud[0].g, deepModel.cloud[0].r),
            std::make_tuple(100, 0, 200));
  const Model& greyModel = tracker->models()[1];
  EXPECT_EQ(greyModel.image.type(), CV_8UC4);
  ASSERT_EQ(greyModel.cloud.size(), 8u);
  for (const auto& p : greyModel.cloud) {
    EXPECT_EQ(std::make_tuple(p.b, p.g, p.r), std::make_tuple(80, 80, 80));
    // The centre of a 3 x 3 image is pixel (1, 1), the transparent one, so no point may sit at
    // offset (0, 0).
    EXPECT_FALSE(p.x == 0.0f && p.y == 0.0f) << "the transparent centre is not a point";
  }
}
