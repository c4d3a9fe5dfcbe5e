// The options record: its check, and the settings keys read into it without a form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <cmath>
#include <limits>

#include "SettingsKeys.h"
#include "TempDir.h"

namespace {

// The bytes are flushed when the file object goes out of scope, so a loader called next reads them
// all. A failed assertion here leaves only this helper; the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

}  // namespace

TEST(TrackerOptionsCheck, DesignedDefaultsPass) { EXPECT_TRUE(TrackerOptions().check().empty()); }

TEST(TrackerOptionsCheck, EveryUnusableValueIsNamedWithItsRange) {
  const struct {
    // Lambdas without captures convert to this plain function pointer.
    void (*spoil)(TrackerOptions&);
    const char* sentence;
  } cases[] = {
      {[](TrackerOptions& o) { o.backgroundThreshold = -1; },
       "The setting bgsubthresh is -1, outside its allowed range 0 to 254."},
      {[](TrackerOptions& o) { o.backgroundThreshold = 255; },
       "The setting bgsubthresh is 255, outside its allowed range 0 to 254."},
      {[](TrackerOptions& o) { o.modelDataThreshold = 0; },
       "The setting blobbirth is 0, outside its allowed range 1 to 99."},
      {[](TrackerOptions& o) { o.resolution = 0; },
       "The setting resolutionAnal is 0, outside its allowed range 1 to 99."},
      {[](TrackerOptions& o) { o.trackDistance = -5; },
       "The setting trackdist is -5, outside its allowed range 0 to 99999."},
      {[](TrackerOptions& o) { o.icpMaxIterations = 0; },
       "The setting icpmaxiterations is 0, outside its allowed range 1 to 1000."},
      {[](TrackerOptions& o) { o.colorFactor = -0.5; },
       "The setting colorfactor is -0.5, outside its allowed range 0 to 99.99."},
      {[](TrackerOptions& o) {
         // NaN compares false with both bounds, so a check that only asks whether the value is
         // below the minimum or above the maximum would let it through.
         o.icpTransformationEpsilon = std::numeric_limits<double>::quiet_NaN();
       },
       "The setting icpepsilon is nan, outside its allowed range 0 to 99.99."},
      {[](TrackerOptions& o) { o.icpEuclideanDistance = std::numeric_limits<double>::infinity(); },
       "The setting icpeuclidean is inf, outside its allowed range 0 to 1000000."},
  };
  for (const auto& c : cases) {
    // Defaults pass the check, so starting from them in each round makes the spoilt field the only
    // possible finding.
    TrackerOptions options;
    c.spoil(options);
    const auto findings = options.check();
    ASSERT_EQ(findings.size(), 1u) << c.sentence;
    // The sentence names the settings key, such as bgsubthresh, not the field backgroundThreshold,
    // so renaming a key changes the text expected here.
    EXPECT_EQ(findings[0].sentence.toStdString(), c.sentence);
  }
}

TEST(SettingsKeysIntoOptions, MissingKeysKeepDefaultsAndBadValuesAreRefused) {
  TempDir dir;
  // Two usable values, then four refused ones: -3 is below the range, NaN is no usable number, ten
  // is not a number and maybe is not a yes or no.
  writeFile(dir.file("s.ini"),
            "[General]\nbgsubthresh=40\ncolorfactor=0\ntrackdist=-3\nicpepsilon=NaN\n"
            "separation=ten\nmodelshow=maybe\n");
  TrackerOptions options;
  OverlayOptions overlay;
  SettingsPaths paths;
  std::vector<OptionFinding> findings;
  QString error;
  // Refused values do not make the load fail; they are reported through the findings, and true
  // means that the file itself could be used.
  ASSERT_TRUE(loadSettingsFile(dir.file("s.ini"), options, overlay, paths, &findings, &error))
      << error.toStdString();
  EXPECT_EQ(options.backgroundThreshold, 40);
  // Zero is the lowest allowed value and must not be mistaken for a missing key.
  EXPECT_EQ(options.colorFactor, 0.0);
  EXPECT_EQ(options.trackDistance, 20) << "refused, default kept";
  EXPECT_EQ(options.icpTransformationEpsilon, 0.01);
  EXPECT_EQ(options.separation, 4);
  EXPECT_EQ(options.resolution, 8) << "missing, default kept";
  EXPECT_EQ(options.predictMotion, 0) << "missing, rule off";
  EXPECT_EQ(options.fixHeadTail, 0) << "missing, rule off";
  QStringList keys;
  for (const OptionFinding& f : findings) keys << f.key;
  // The findings do not follow the file, where icpepsilon stands before separation; a change to
  // the order in which they are gathered changes this list.
  EXPECT_EQ(keys, QStringList({"trackdist", "separation", "icpepsilon", "modelshow"}));
}

TEST(SettingsKeysIntoOptions, FilesThatAreNotSettingsAreRefused) {
  TempDir dir;
  writeFile(dir.file("notes.txt"), "Dear diary,\ntoday the ants were busy.\n");
  // The explicit length keeps the byte after the zero, where a C string would end.
  writeFile(dir.file("binary.ini"), QByteArray("\x01\x02\0\x03", 4));
  // Opening a pipe for reading normally blocks until a writer appears, and none does here, so the
  // file type has to be checked before the open or the test hangs.
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("pipe.ini")).constData(), 0600), 0);
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"notes.txt", "holds none of Vantrel's settings keys"},
      {"binary.ini", "not a settings file in INI format"},
      {"pipe.ini", "not a regular file"},
      {"absent.ini", "does not exist"},
  };
  for (const auto& c : cases) {
    TrackerOptions options;
    OverlayOptions overlay;
    SettingsPaths paths;
    QString error;
    // The findings pointer may be null when the caller wants only the error.
    EXPECT_FALSE(loadSettingsFile(dir.file(c.name), options, overlay, paths, nullptr, &error))
        << c.name;
    EXPECT_TRUE(error.contains(c.says)) << error.toStdString();
  }
}

TEST(SettingsKeysIntoOptions, RealsAreRoundedLikeTheirControls) {
  TempDir dir;
  writeFile(dir.file("s.ini"), "[General]\nicpepsilon=0.1234567\nicpeuclidean=12.345\n");
  TrackerOptions options;
  OverlayOptions overlay;
  SettingsPaths paths;
  ASSERT_TRUE(loadSettingsFile(dir.file("s.ini"), options, overlay, paths, nullptr));
  // Five decimals are kept here and two for the distance below. The comparison is exact, so
  // rounding must end on the same double as the literal.
  EXPECT_EQ(options.icpTransformationEpsilon, 0.12346);
  EXPECT_EQ(options.icpEuclideanDistance, 12.35);
}

TEST(SettingsKeysIntoOptions, KeysNoSettingReadsAreNamed) {
  TempDir dir;
  writeFile(dir.file("settings.ini"),
            "; suggested for a dish\n"
            "[General]\n"
            "bgsubthresh=40\n"
            "bgsubtresh=30\n"
            "colour=red\n"
            "trackdist=20\n"
            "trackdist=25\n"
            "runended=the video could not be read past frame 9\n"
            "\n"
            "[Tracking]\n"
            "separation=3\n");
  EXPECT_EQ(unreadKeyWarnings(dir.file("settings.ini")),
            QStringList({"line 4: the key bgsubtresh is not a Vantrel setting and is ignored (did "
                         "you mean bgsubthresh?).",
                         "line 5: the key colour is not a Vantrel setting and is ignored.",
                         "line 7: the key trackdist is given again; this last value counts.",
                         "line 11: the key separation stands under [Tracking], where no setting is "
                         "read; it is ignored."}));
  // A file written by Save Settings has nothing to warn about.
  ASSERT_TRUE(saveSettingsFile(dir.file("saved.ini"), TrackerOptions(), OverlayOptions(),
                               SettingsPaths{"bg.png", "v.avi", "(none selected)", "models", ""}));
  // Even the empty path and the "(none selected)" entry must be written in a form that draws no
  // warning.
  EXPECT_EQ(unreadKeyWarnings(dir.file("saved.ini")), QStringList());
}
