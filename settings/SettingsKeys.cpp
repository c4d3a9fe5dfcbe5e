/*
 * Carries tracker options, overlay switches and input paths between memory and a QSettings store,
 * driven by tables whose rows tie a key name to a member pointer. Reading parses the stored text,
 * checks its range and only then sets the option; writing, comparing and validating walk the same
 * numeric rows, so a row added there reaches all of them. Saving fills a temporary file and
 * commits it at the end. Loading examines the file itself first, then opens it with QSettings,
 * asks for at least one known key and only then changes the caller's structures. A separate pass
 * over the raw lines finds keys that no setting reads.
 */
#include "SettingsKeys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "AtomicFileSet.h"

namespace {

using T = TrackerOptions;

// The keys keep the names stored files already use; the options carry the names of the concepts.
const std::vector<NumberKey> kNumberKeys = {
    {"bgsubthresh", &T::backgroundThreshold, nullptr, nullptr, 0, 254, 0},
    {"blobbirth", &T::modelDataThreshold, nullptr, nullptr, 1, 99, 0},
    {"resolutionAnal", &T::resolution, nullptr, nullptr, 1, 99, 0},
    {"trackdist", &T::trackDistance, nullptr, nullptr, 0, 99999, 0},
    {"trackdeath", &T::lostTrackLife, nullptr, nullptr, 0, 1000, 0},
    {"separation", &T::separation, nullptr, nullptr, 0, 1000, 0},
    {"icpmaxiterations", &T::icpMaxIterations, nullptr, nullptr, 1, 1000, 0},
    {"floodshare", &T::floodShare, nullptr, nullptr, 1, 100, 0},
    {"lightflood", nullptr, &T::floodByLight, nullptr, 0, 1, 0},
    {"blur", &T::blur, nullptr, nullptr, 0, 99, 0},
    {"dilate", &T::dilate, nullptr, nullptr, 0, 99, 0},
    {"stitchgap", &T::stitchGapFrames, nullptr, nullptr, 0, 100000, 0},
    {"stitchdist", &T::stitchDistance, nullptr, nullptr, 0, 100000, 0},
    {"linkgap", &T::linkGapFrames, nullptr, nullptr, 0, 100000, 0},
    {"linkrows", nullptr, &T::linkEachRowOnce, nullptr, 0, 1, 0},
    {"linkswap", nullptr, &T::linkSwapThroughContacts, nullptr, 0, 1, 0},
    {"linkswapnear", nullptr, &T::linkSwapByApproach, nullptr, 0, 1, 0},
    {"linkkinds", nullptr, &T::linkKindsByArea, nullptr, 0, 1, 0},
    {"linkdoubt", nullptr, &T::linkListDoubts, nullptr, 0, 1, 0},
    {"linkroom", nullptr, &T::linkRowsWithRoom, nullptr, 0, 1, 0},
    {"animals", &T::animalCount, nullptr, nullptr, 0, 100000, 0},
    {"recheckid", &T::recheckIdFrames, nullptr, nullptr, 0, 100000, 0},
    {"duplicatetypes", nullptr, &T::allowDuplicateTypes, nullptr, 0, 1, 0},
    {"shareblobs", nullptr, &T::shareBlobs, nullptr, 0, 1, 0},
    {"reacquire", nullptr, &T::reacquireLost, nullptr, 0, 1, 0},
    {"birthgroups", nullptr, &T::birthFromGroups, nullptr, 0, 1, 0},
    {"blobaccount", nullptr, &T::accountBlobs, nullptr, 0, 1, 0},
    {"splitblobs", nullptr, &T::splitCrowdedBlobs, nullptr, 0, 1, 0},
    {"nestedtracks", nullptr, &T::nestedDuplicates, nullptr, 0, 1, 0},
    {"birthaxis", nullptr, &T::birthAxis, nullptr, 0, 1, 0},
    {"crowdbirths", nullptr, &T::crowdBirths, nullptr, 0, 1, 0},
    {"heldrows", nullptr, &T::writeHeldPoses, nullptr, 0, 1, 0},
    {"frametimes", nullptr, &T::decoderFrameTimes, nullptr, 0, 1, 0},
    {"kindlook", nullptr, &T::identifyByLook, nullptr, 0, 1, 0},
    {"lookinside", nullptr, &T::lookInside, nullptr, 0, 1, 0},
    {"kindarea", nullptr, &T::kindsByArea, nullptr, 0, 1, 0},
    {"bodycentre", nullptr, &T::bodyCentre, nullptr, 0, 1, 0},
    {"followlight", nullptr, &T::followLighting, nullptr, 0, 1, 0},
    {"predict", nullptr, &T::predictMotion, nullptr, 0, 1, 0},
    {"headtail", nullptr, &T::fixHeadTail, nullptr, 0, 1, 0},
    {"headlook", nullptr, &T::headByLook, nullptr, 0, 1, 0},
    {"localsearch", nullptr, &T::localSearch, nullptr, 0, 1, 0},
    {"icpeuclidean", nullptr, nullptr, &T::icpEuclideanDistance, 0, 1000000, 2},
    {"icpepsilon", nullptr, nullptr, &T::icpTransformationEpsilon, 0, 99.99, 5},
    {"colorfactor", nullptr, nullptr, &T::colorFactor, 0, 99.99, 6},
    {"pixelspermm", nullptr, nullptr, &T::pixelsPerMm, 0, 100000, 3},
};

// The last column is the state used both when the key is absent and when its text is neither true
// nor false.
const std::vector<SwitchKey> kSwitchKeys = {
    {"bgsubcheck", &OverlayOptions::showSubtraction, false},
    {"modelshow", &OverlayOptions::showModel, true},
    {"separationview", &OverlayOptions::showSeparation, false},
};

// The order must match pathValues in writeSettingsKeys, which pairs the two by index.
// readSettingsKeys spells the same names out again, so a renamed key has to change in both places.
const char* const kPathKeys[] = {"bgpath1", "videopath1", "maskpath1", "modelpath1", "projpath1"};

// Ten significant digits keep the largest limit readable: 1000000 comes out as "1000000", where
// the default precision of six would give "1e+06".
QString numberText(double value) { return QString::number(value, 'g', 10); }

// The value a control with this many decimals shows for value.
double roundedTo(double value, int decimals) {
  // Going through decimal text gives the very double that parsing the shown number gives: 12.34567
  // at 3 decimals becomes "12.346" and then 12.346, so later exact comparisons hold.
  return QString::number(value, 'f', decimals).toDouble();
}

OptionFinding outOfRange(const NumberKey& key, const QString& value) {
  return {key.key, value, allowedRange(key),
          QStringLiteral("The setting %1 is %2, outside its allowed range %3.")
              .arg(key.key, value, allowedRange(key))};
}

// The value is whatever text the file held, even an empty one, hence the quotes. Passing all the
// arguments to one arg() call keeps a "%1" inside that text from being replaced in turn.
OptionFinding notANumber(const NumberKey& key, const QString& value) {
  return {key.key, value, allowedRange(key),
          QStringLiteral("The setting %1 is \"%2\", which is not %3 number from %4.")
              .arg(key.key, value, key.whole() ? "a whole" : "a", allowedRange(key))};
}

// Both limits are allowed values. The texts "nan" and "inf" parse as doubles, so they get as far
// as this check and are refused here.
bool inRange(const NumberKey& key, double value) {
  return std::isfinite(value) && value >= key.minimum && value <= key.maximum;
}

// Reads one numeric key into options; returns false (options unchanged) with a finding when
// the stored text cannot be used.
bool readNumber(const QSettings& store, const NumberKey& key, TrackerOptions& options,
                OptionFinding* finding) {
  // An unquoted comma makes QSettings return a list, whose toString() is empty, so a stored 0,5
  // ends as "not a number" instead of being read as 0 or 5.
  const QString text = store.value(key.key).toString().trimmed();
  bool ok = false;
  if (key.whole()) {
    // Parsed as 64 bits so that a number too large for an int, such as 3000000000, is reported as
    // out of range and not as "not a number". Switches of the numeric table come this way too:
    // they take 0 or 1, and the word "true" is refused, as are "12.5" and "1e3".
    const qlonglong value = text.toLongLong(&ok);
    if (!ok) {
      *finding = notANumber(key, text);
      return false;
    }
    if (!inRange(key, static_cast<double>(value))) {
      *finding = outOfRange(key, text);
      return false;
    }
    // The range check has to come first: setIn casts to int without checking, and the limits of
    // the whole-number keys all fit an int.
    key.setIn(options, static_cast<double>(value));
    return true;
  }
  const double value = text.toDouble(&ok);
  if (!ok) {
    *finding = notANumber(key, text);
    return false;
  }
  // The value is checked as written and rounded afterwards by setIn. No limit has more decimals
  // than its key keeps (99.99 against 5 or 6), so rounding cannot carry an accepted value past a
  // limit.
  if (!inRange(key, value)) {
    *finding = outOfRange(key, text);
    return false;
  }
  key.setIn(options, value);
  return true;
}

// QSettings reads "false", "0" and "" as false and anything else as true; a typo would switch a
// view on silently, so only the words a settings file holds are taken.
bool readSwitch(const QSettings& store, const SwitchKey& key, bool* value) {
  // Lower-casing lets "True" and "FALSE" through. On any other text *value is left as the caller
  // set it.
  const QString text = store.value(key.key).toString().trimmed().toLower();
  if (text == "true" || text == "1")
    *value = true;
  else if (text == "false" || text == "0")
    *value = false;
  else
    return false;
  return true;
}

}  // namespace

// Each table row sets exactly one of the three member pointers. The real one is used without a
// test when the other two are null, so a row with none set would dereference a null member
// pointer.
double NumberKey::valueIn(const TrackerOptions& options) const {
  if (integer) return static_cast<double>(options.*integer);
  if (flag) return options.*flag ? 1.0 : 0.0;
  return options.*real;
}

// Checks no range itself. A whole number loses its fraction (2.9 becomes 2), and any value but 0
// turns a switch on.
void NumberKey::setIn(TrackerOptions& options, double value) const {
  if (integer)
    options.*integer = static_cast<int>(value);
  else if (flag)
    options.*flag = value != 0.0;
  else
    options.*real = roundedTo(value, decimals);
}

const std::vector<NumberKey>& numberKeys() { return kNumberKeys; }

const std::vector<SwitchKey>& switchKeys() { return kSwitchKeys; }

QString allowedRange(const NumberKey& key) {
  return QStringLiteral("%1 to %2").arg(numberText(key.minimum), numberText(key.maximum));
}

// Covers options set in code as well as those read from a file. Findings come in table order;
// switches never appear, since valueIn gives only 0 or 1 for them.
std::vector<OptionFinding> TrackerOptions::check() const {
  std::vector<OptionFinding> findings;
  for (const NumberKey& key : kNumberKeys) {
    const double value = key.valueIn(*this);
    if (!inRange(key, value)) findings.push_back(outOfRange(key, numberText(value)));
  }
  return findings;
}

bool TrackerOptions::operator==(const TrackerOptions& other) const {
  for (const NumberKey& key : kNumberKeys) {
    if (key.valueIn(*this) != key.valueIn(other)) return false;
  }
  return true;
}

// Sets keys without checking ranges and removes nothing, so other keys already in the store stay.
// Whoever needs to know that the values reached the disk must call sync() and look at status().
void writeSettingsKeys(QSettings& store, const TrackerOptions& options,
                       const OverlayOptions& overlay, const SettingsPaths& paths) {
  // Switches of this table are stored as the ints 0 and 1, because readNumber would refuse the
  // word "true" that a stored bool turns into.
  for (const NumberKey& key : kNumberKeys) {
    if (key.whole())
      store.setValue(key.key, static_cast<int>(key.valueIn(options)));
    else
      store.setValue(key.key, key.valueIn(options));
  }
  const QString* pathValues[] = {&paths.background, &paths.video, &paths.mask, &paths.model,
                                 &paths.project};
  for (std::size_t i = 0; i < std::size(kPathKeys); ++i)
    store.setValue(kPathKeys[i], *pathValues[i]);
  // These are stored as bools and come back as "true" or "false", the words readSwitch takes.
  for (const SwitchKey& key : kSwitchKeys) store.setValue(key.key, overlay.*key.member);
}

std::vector<OptionFinding> readSettingsKeys(QSettings& store, TrackerOptions& options,
                                            OverlayOptions& overlay, SettingsPaths& paths) {
  std::vector<OptionFinding> findings;
  for (const NumberKey& key : kNumberKeys) {
    // Without this skip an absent key would read as empty text and be reported as not a number.
    if (!store.contains(key.key)) continue;
    OptionFinding finding;
    if (!readNumber(store, key, options, &finding)) findings.push_back(finding);
  }
  for (const SwitchKey& key : kSwitchKeys) {
    bool value = key.missing;
    if (store.contains(key.key) && !readSwitch(store, key, &value)) {
      findings.push_back({key.key, store.value(key.key).toString(), "true or false",
                          QStringLiteral("The setting %1 is \"%2\", which is neither true nor "
                                         "false.")
                              .arg(key.key, store.value(key.key).toString())});
      value = key.missing;
    }
    // Assigned on every pass, so the overlay's earlier state is never kept, unlike that of a
    // numeric option whose key is absent.
    overlay.*key.member = value;
  }

  const QString none = noneSelectedMarker();
  paths.background = store.value("bgpath1", none).toString();
  paths.mask = store.value("maskpath1", none).toString();
  paths.video = store.value("videopath1", none).toString();
  paths.model = store.value("modelpath1", none).toString();
  // An absent project folder becomes an empty string, not the marker that the four inputs take.
  paths.project = store.value("projpath1", QString()).toString();
  return findings;
}

bool saveSettingsFile(const QString& fileName, const TrackerOptions& options,
                      const OverlayOptions& overlay, const SettingsPaths& paths, QString* error) {
  const QFileInfo target(fileName);
  // Written beside the target and renamed over it, so a failed save keeps the earlier file and
  // no key of an older file survives into the new one.
  AtomicFileSet set(target.absolutePath());
  // With no temporary name nothing is written, and the outcome is left to commit() below, just as
  // after fail().
  const QString temporary = set.reserve(target.fileName());
  if (!temporary.isEmpty()) {
    QSettings store(temporary, QSettings::IniFormat);
    writeSettingsKeys(store, options, overlay, paths);
    // QSettings delays its writing, so status() can tell of a failed write only after sync(). The
    // store is also destroyed at the end of this block, before commit() runs, so it cannot touch
    // the file later.
    store.sync();
    if (store.status() != QSettings::NoError)
      set.fail(target.fileName(), store.status() == QSettings::AccessError
                                      ? QStringLiteral("the file could not be written")
                                      : QStringLiteral("the settings could not be formatted"));
  }
  if (set.commit()) return true;
  if (error)
    *error = QStringLiteral("could not save settings: %1: %2").arg(fileName, set.failureReason());
  return false;
}

namespace {

// Notes a run writes into its settings.ini beside the keys.
const char* const kRunNoteKeys[] = {"runended", "runinputs"};
// Keys only vantrel-batch reads (not tracking parameters): checkpoints of long runs.
const char* const kBatchKeys[] = {"checkpointminutes"};

// A key that any reader of these files uses has to be in one of these lists, or unreadKeyWarnings
// calls it unknown.
QStringList knownKeys() {
  QStringList keys;
  for (const NumberKey& key : kNumberKeys) keys << key.key;
  for (const SwitchKey& key : kSwitchKeys) keys << key.key;
  for (const char* key : kPathKeys) keys << key;
  for (const char* key : kRunNoteKeys) keys << key;
  for (const char* key : kBatchKeys) keys << key;
  return keys;
}

// The number of single-letter edits that turn a into b.
int editDistance(const QString& a, const QString& b) {
  // One row of the edit-distance table is enough. Before pass i, row[j] is the distance from the
  // first i - 1 letters of a to the first j letters of b; at the start a's part is empty, so j
  // insertions are needed.
  std::vector<int> row(static_cast<std::size_t>(b.size()) + 1);
  for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<int>(j);
  for (int i = 1; i <= a.size(); ++i) {
    // Keeps the previous pass's value at j - 1, which the loop below has already overwritten by
    // the time it is needed.
    int diagonal = row[0];
    row[0] = i;
    for (int j = 1; j <= b.size(); ++j) {
      const int above = row[static_cast<std::size_t>(j)];
      const int change = diagonal + (a[i - 1].toLower() == b[j - 1].toLower() ? 0 : 1);
      // The cheapest of three ways: keep or change the letter, drop a letter of a, or insert a
      // letter of b. Case costs nothing, so "Blur" and "blur" are 0 apart, and "blurr" and "blur"
      // are 1 apart.
      row[static_cast<std::size_t>(j)] =
          std::min({change, above + 1, row[static_cast<std::size_t>(j) - 1] + 1});
      diagonal = above;
    }
  }
  return row.back();
}

// The known key a misspelt one was meant to be: within two edits, the nearest.
QString nearestKey(const QString& key, const QStringList& known) {
  QString nearest;
  // Starting at 3 admits distances of 0 to 2 only. On a tie the earlier key wins: "linkro" is two
  // edits from both linkrows and linkroom, and linkrows is suggested because it comes first in the
  // table.
  int best = 3;
  for (const QString& candidate : known) {
    const int distance = editDistance(key, candidate);
    if (distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

QString unknownKeySentence(const QString& key, int line, const QStringList& known) {
  const QString nearest = nearestKey(key, known);
  // The line number goes in before the key, so a "%" sequence inside the key is never taken for a
  // placeholder. The hint is appended as finished text for the same reason.
  QString sentence = QStringLiteral("line %1: the key %2 is not a Vantrel setting and is ignored")
                         .arg(line)
                         .arg(key);
  if (!nearest.isEmpty()) sentence += QStringLiteral(" (did you mean %1?)").arg(nearest);
  return sentence + QLatin1Char('.');
}

}  // namespace

QStringList unreadKeyWarnings(const QString& fileName) {
  QFile file(fileName);
  // The check comes first because opening or reading a named pipe here could block. Its reason is
  // dropped: a caller that wants it calls openableSettingsFile or loadSettingsFile.
  if (!openableSettingsFile(fileName, nullptr) || !file.open(QIODevice::ReadOnly)) return {};
  const QStringList known = knownKeys();
  QStringList warnings;
  QStringList seen;
  // Keys above the first section header belong to General, as they do for QSettings.
  QString section = QStringLiteral("General");
  int number = 0;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    // Counted before any line is skipped, so blank lines and comments keep the reported numbers in
    // step with an editor, starting at 1.
    ++number;
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith(';') || line.startsWith('#')) continue;
    if (line.startsWith('[') && line.endsWith(']')) {
      section = line.mid(1, line.size() - 2).trimmed();
      continue;
    }
    // Only the first "=" separates, so a value may contain more of them.
    const QString key = line.section(QLatin1Char('='), 0, 0).trimmed();
    if (key.isEmpty() || !line.contains(QLatin1Char('='))) continue;
    // Tested before the name, so a key in a foreign section gets this one warning whether or not
    // it is known.
    if (section.compare(QStringLiteral("General"), Qt::CaseInsensitive) != 0) {
      warnings << QStringLiteral("line %1: the key %2 stands under [%3], where no setting is read; "
                                 "it is ignored.")
                      .arg(number)
                      .arg(key, section);
    } else if (!known.contains(key)) {
      warnings << unknownKeySentence(key, number, known);
    } else if (seen.contains(key)) {
      warnings << QStringLiteral("line %1: the key %2 is given again; this last value counts.")
                      .arg(number)
                      .arg(key);
    }
    seen << key;
  }
  return warnings;
}

bool openableSettingsFile(const QString& fileName, QString* error) {
  const auto refuse = [&](const QString& reason) {
    if (error) *error = QStringLiteral("could not load settings: %1: %2").arg(fileName, reason);
    return false;
  };
  // These two tests only give clearer messages; the decision rests on the descriptor opened below.
  const QFileInfo info(fileName);
  if (!info.exists()) return refuse(QStringLiteral("the file does not exist"));
  if (info.isDir()) return refuse(QStringLiteral("this is a folder, not a settings file"));
  // Opened without blocking and checked on the open descriptor: a named pipe or a device would
  // block the reader (or never end), and the name could be swapped between a check and the open.
  const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
  struct stat status {};
  // A failed fstat counts as not regular. The result is kept in a variable so that the descriptor
  // is closed once, ahead of both refusals that follow.
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  QByteArray head;
  if (regular) {
    head.resize(64 * 1024);
    const ssize_t got = ::read(fd, head.data(), static_cast<std::size_t>(head.size()));
    // An empty file leaves an empty head and passes this function; loadSettingsFile then refuses
    // it for holding no known key. Text saved as UTF-16 has NUL bytes in its ordinary letters and
    // is refused here.
    head.resize(got > 0 ? static_cast<int>(got) : 0);
  }
  ::close(fd);
  if (!regular) return refuse(QStringLiteral("this is not a regular file"));
  // The INI reader takes almost any bytes without complaint (and would read a whole video); a
  // NUL byte near the start marks a picture, a video or another binary file chosen by mistake.
  if (head.contains('\0'))
    return refuse(QStringLiteral("this is not a settings file in INI format"));
  return true;
}

bool loadSettingsFile(const QString& fileName, TrackerOptions& options, OverlayOptions& overlay,
                      SettingsPaths& paths, std::vector<OptionFinding>* findings, QString* error) {
  // QSettings takes a missing file for an empty one and reports no error, so existence has to be
  // settled before it is opened.
  if (!openableSettingsFile(fileName, error)) return false;
  auto refuse = [&](const QString& reason) {
    if (error) *error = QStringLiteral("could not load settings: %1: %2").arg(fileName, reason);
    return false;
  };
  QSettings store(fileName, QSettings::IniFormat);
  if (store.status() == QSettings::FormatError)
    return refuse(QStringLiteral("this is not a settings file in INI format"));
  if (store.status() == QSettings::AccessError)
    return refuse(QStringLiteral("the file could not be read"));
  // A text file that holds none of the keys was chosen by mistake: taking it would run with
  // every default and say nothing.
  bool anyKnown = false;
  // Run notes and batch keys do not count: a file holding only checkpointminutes is refused.
  for (const NumberKey& key : kNumberKeys) anyKnown = anyKnown || store.contains(key.key);
  for (const SwitchKey& key : kSwitchKeys) anyKnown = anyKnown || store.contains(key.key);
  for (const char* key : kPathKeys) anyKnown = anyKnown || store.contains(key);
  if (!anyKnown) return refuse(QStringLiteral("the file holds none of Vantrel's settings keys"));

  // The caller's structures change only from here on, after the last refusal. Unusable values
  // still give true, so a caller must look at *findings, which is replaced and not appended to, to
  // learn which options kept their earlier value.
  std::vector<OptionFinding> found = readSettingsKeys(store, options, overlay, paths);
  if (findings) *findings = std::move(found);
  return true;
}
