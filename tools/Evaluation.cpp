/*
 * Scores animal tracks against a truth table and prints the result as a table or as JSON. The run
 * reads the model images first, because the gates and the names behind kind indices come from
 * them, then the truth, then the tracks from either a KRD folder or a CSV file. Both sources
 * become the same Observation records with frames counted from 0, so the scoring does not know
 * where they came from. Scoring walks the frames in order and carries each animal's last match
 * forward, which is how switches and gaps show up. A reader that fails returns false with a
 * sentence in *error, and the program passes it on with exit code 2.
 */
#include "Evaluation.h"

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <unordered_map>

#include "ModelImage.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Strips blanks, tabs and carriage returns from both ends; text made up of nothing else becomes
// empty, which the number parsers below reject.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Locale-independent and strict: the whole field must be the number.
bool parseInt(const std::string& field, int* value) {
  // A false return can still leave a number behind: "12.5" stores 12 and then fails because ".5"
  // remains. Callers must not use *value after a failure. A leading plus sign is refused here,
  // unlike in parseDouble.
  const std::string text = trimmed(field);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// std::from_chars takes no leading plus sign, so one is removed first. It does accept "inf" and
// "nan", hence the finite test: a NaN coordinate would make every gate comparison false without
// any message.
bool parseDouble(const std::string& field, double* value) {
  std::string text = trimmed(field);
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && !text.empty() && std::isfinite(*value);
}

// Separate failures, so that each caller can tell the user what is wrong with the path and not
// just that reading failed.
enum class FileRead { Read, Unreadable, Folder, NotRegular };

// The lines of a regular file; a final newline ends the last line rather than starting an empty
// one. A UTF-8 byte-order mark at the start, as spreadsheet programs write, is skipped. The file
// is opened without waiting and its type checked before anything is read, so that a named pipe
// or a device is refused instead of blocking the program.
FileRead readLines(const std::string& path, std::vector<std::string>* lines) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return FileRead::Unreadable;
  struct stat status {};
  FileRead result = FileRead::Read;
  // Opening a folder read-only succeeds on POSIX systems, so the type has to be asked of the open
  // descriptor. Asking the descriptor and not the path also means the file checked is the file
  // read.
  if (::fstat(fd, &status) != 0)
    result = FileRead::Unreadable;
  else if (S_ISDIR(status.st_mode))
    result = FileRead::Folder;
  else if (!S_ISREG(status.st_mode))
    result = FileRead::NotRegular;
  std::string text;
  // Anything but a regular file skips the loop and goes straight to the close. A read interrupted
  // by a signal changes nothing and is simply tried again, while another error ends the loop
  // through result.
  while (result == FileRead::Read) {
    char buffer[1 << 16];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0)
      text.append(buffer, static_cast<size_t>(n));
    else if (errno != EINTR)
      result = FileRead::Unreadable;
  }
  ::close(fd);
  // Returning after the close releases the descriptor on the failing paths too, and leaves *lines
  // untouched by a file that was read in part.
  if (result != FileRead::Read) return result;

  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // The last line may lack its newline. "a\nb" and "a\nb\n" both give two lines, because at then
    // lies at or past the end; "a\n\n" gives "a" and an empty line.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Files with Windows line ends keep their carriage return after the split at the newline; one
    // is dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines->push_back(std::move(line));
    at = end + 1;
  }
  return FileRead::Read;
}

// A reason to go inside a sentence of ours: on one line (the image library's exception texts span
// several), without the full stop that our sentence supplies.
std::string asClause(const std::string& text) {
  // Runs of white space shrink to one blank and leading ones vanish, since clause is still empty
  // then. "error:\n  bad size.\n" becomes "error: bad size".
  std::string clause;
  for (char c : text) {
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (space && (clause.empty() || clause.back() == ' ')) continue;
    clause += space ? ' ' : c;
  }
  while (!clause.empty() && (clause.back() == ' ' || clause.back() == '.')) clause.pop_back();
  return clause;
}

// Splits at every comma and trims the fields. Quotes have no special meaning, so a quoted field
// containing a comma counts as two.
std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) fields.push_back(trimmed(field));
  // std::getline reports no empty field after a final comma: "a,b," would give two fields instead
  // of three, and the row would not match its header's count.
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

// std::remainder brings the difference into -pi to pi, so the result lies between 0 and pi
// whichever way round the angles are. For 3.1 and -3.1 the difference 6.2 becomes about -0.083,
// hence 0.083 and not nearly a full turn.
double angleBetween(double a, double b) { return std::abs(std::remainder(a - b, 2 * kPi)); }

using FrameIndex = std::map<int, std::vector<const Observation*>>;

// Groups the observations of frames first to last, both included, in their input order. The index
// holds pointers into the vector passed in, which must outlive it and must not grow meanwhile.
// Frames without observations have no entry, so look them up with find.
FrameIndex byFrame(const std::vector<Observation>& observations, int first, int last) {
  FrameIndex index;
  for (const Observation& o : observations)
    if (o.frame >= first && o.frame <= last) index[o.frame].push_back(&o);
  return index;
}

}  // namespace

// Joins the six column files by line number: line n of each file describes the same observation.
// Rows are appended to *out as they pass the checks, so after a failure *out may hold the rows
// before the damaged one and must be discarded.
bool readKrdSet(const std::string& folder, std::vector<Observation>* out, std::string* error) {
  const char* names[] = {"timestamp_frames.krd", "id.krd",     "type.krd",
                         "ximage.krd",           "yimage.krd", "timage.krd"};
  std::vector<std::string> columns[6];
  for (int i = 0; i < 6; ++i) {
    const std::string path = (std::filesystem::path(folder) / names[i]).string();
    const FileRead read = readLines(path, &columns[i]);
    if (read == FileRead::Unreadable) {
      *error = "The KRD set in " + folder + " has no readable " + names[i] +
               "; give --krd the folder that holds the seven .krd files.";
      return false;
    }
    if (read != FileRead::Read) {
      *error = "The KRD file " + path + " is not a regular file; a KRD set holds its " +
               "columns in plain files.";
      return false;
    }
    // The first file sets the row count for the others. Without this test a shorter column would
    // be indexed past its end below. Six empty files pass and give no observations.
    if (columns[i].size() != columns[0].size()) {
      *error = std::string(names[i]) + " has " + std::to_string(columns[i].size()) +
               " rows but timestamp_frames.krd has " + std::to_string(columns[0].size()) +
               "; the KRD set in " + folder + " is incomplete.";
      return false;
    }
  }
  std::set<std::pair<int, int>> seen;
  for (size_t row = 0; row < columns[0].size(); ++row) {
    Observation o;
    int krdFrame = 0, x = 0, y = 0;
    auto bad = [&](int column) {
      *error = std::string(names[column]) + " line " + std::to_string(row + 1) + ": \"" +
               columns[column][row] + "\" is not a number; the KRD set in " + folder +
               " is damaged.";
      return false;
    };
    if (!parseInt(columns[0][row], &krdFrame)) return bad(0);
    if (!parseInt(columns[1][row], &o.id)) return bad(1);
    // The kind is taken as text, whatever it holds. It has to equal the kind in the truth exactly
    // to count as right.
    o.kind = trimmed(columns[2][row]);
    if (!parseInt(columns[3][row], &x)) return bad(3);
    if (!parseInt(columns[4][row], &y)) return bad(4);
    if (!parseDouble(columns[5][row], &o.heading)) return bad(5);
    // KRD frames count from 1 and everything else here from 0, so KRD frame 1 becomes frame 0. The
    // message below quotes the number as it stands in the file.
    o.frame = krdFrame - 1;
    o.x = x;
    o.y = y;
    // A track may have one position per frame. The matching in evaluate looks a track up by its id
    // within a frame and relies on finding at most one.
    if (!seen.insert({o.frame, o.id}).second) {
      *error = "id.krd line " + std::to_string(row + 1) + ": track " + std::to_string(o.id) +
               " appears twice in frame " + std::to_string(krdFrame) + "; the KRD set in " +
               folder + " is damaged.";
      return false;
    }
    out->push_back(std::move(o));
  }
  return true;
}

namespace {

// What a table is called in the sentences about it: the truth table or the track table, the
// option that names it and what one of its ids stands for.
struct TableRole {
  const char* noun;
  const char* option;
  const char* member;
};
constexpr TableRole kTruthTable{"truth table", "--truth", "animal"};
constexpr TableRole kTrackTable{"track table", "--tracks", "track"};

// Reads either kind of table; role changes the wording of the messages and nothing else. Columns
// are found by their header names, so their order is free and extra columns are ignored. Like
// readKrdSet it appends as it goes, so *out is incomplete after a failure.
bool readObservationTable(const std::string& path, const std::vector<std::string>& kindNames,
                          const TableRole& role, std::vector<Observation>* out,
                          std::string* error) {
  const std::string table = std::string("The ") + role.noun + " " + path;
  const std::string option = role.option;
  std::vector<std::string> lines;
  switch (readLines(path, &lines)) {
    case FileRead::Read:
      break;
    case FileRead::Unreadable:
      *error = table + " cannot be read; check the path (" + option + ").";
      return false;
    case FileRead::Folder:
      *error = table + " is a folder, not a table; give " + option + " the CSV file.";
      return false;
    case FileRead::NotRegular:
      *error =
          table + " is not a regular file; give " + option + " a CSV file, not a pipe or a device.";
      return false;
  }
  if (lines.empty()) {
    *error = table + " is empty; it needs a header line.";
    return false;
  }
  const std::vector<std::string> header = splitCsv(lines[0]);
  // Gives the leftmost header cell that equals one of the accepted names, or -1. The comparison is
  // exact, including upper and lower case.
  auto columnOf = [&](std::initializer_list<const char*> accepted) {
    for (size_t i = 0; i < header.size(); ++i)
      for (const char* name : accepted)
        if (header[i] == name) return static_cast<int>(i);
    return -1;
  };
  const int frameCol = columnOf({"frame_index", "frame"}), idCol = columnOf({"id", "ant"}),
            kindCol = columnOf({"kind"}), xCol = columnOf({"x"}), yCol = columnOf({"y"}),
            headingCol = columnOf({"heading"}), visibleCol = columnOf({"visible"});
  // The smallest index is -1 as soon as one required column is missing. The visible column is left
  // out of the test because it is optional.
  if (std::min({frameCol, idCol, kindCol, xCol, yCol, headingCol}) < 0) {
    *error = table + " needs a header with the columns " +
             "frame_index,id,kind,x,y,heading (or the generator's frame,ant,kind,x,y,heading," +
             "visible); line 1 is \"" + lines[0] + "\".";
    return false;
  }

  std::set<std::pair<int, int>> seen;
  for (size_t n = 1; n < lines.size(); ++n) {
    // Blank lines are passed over but still counted by n, so the line numbers in messages agree
    // with a text editor.
    if (trimmed(lines[n]).empty()) continue;
    const std::string where = path + " line " + std::to_string(n + 1) + ": ";
    const std::vector<std::string> fields = splitCsv(lines[n]);
    // Equal counts guarantee that each column index found in the header also exists in this row;
    // the accesses below depend on it.
    if (fields.size() != header.size()) {
      *error = where + "has " + std::to_string(fields.size()) + " fields, the header " +
               std::to_string(header.size()) + "; fix or remove the row.";
      return false;
    }
    Observation o;
    int visible = 1;
    auto bad = [&](int column) {
      *error = where + header[column] + " \"" + fields[column] + "\" is not a number.";
      return false;
    };
    if (!parseInt(fields[frameCol], &o.frame)) return bad(frameCol);
    if (o.frame < 0) {
      *error =
          where + header[frameCol] + " " + fields[frameCol] + " is negative; frames count from 0.";
      return false;
    }
    if (!parseInt(fields[idCol], &o.id)) return bad(idCol);
    if (!parseDouble(fields[xCol], &o.x)) return bad(xCol);
    if (!parseDouble(fields[yCol], &o.y)) return bad(yCol);
    if (!parseDouble(fields[headingCol], &o.heading)) return bad(headingCol);
    // Without a visible column the value stays 1 and the row counts.
    if (visibleCol >= 0 && !parseInt(fields[visibleCol], &visible)) return bad(visibleCol);
    int kindIndex = 0;
    // Failing to parse is no error here, it decides the meaning: "2" is an index and picks the
    // third model name, while "ant.png" is taken as the name itself.
    if (parseInt(fields[kindCol], &kindIndex)) {
      if (kindNames.empty()) {
        *error = where + "the kind is the index " + fields[kindCol] +
                 "; give --models DIR so that it can be named, or use a table with model names "
                 "(the generator's ground_truth.csv).";
        return false;
      }
      if (kindIndex < 0 || kindIndex >= static_cast<int>(kindNames.size())) {
        *error = where + "the kind index " + fields[kindCol] + " has no model among the " +
                 std::to_string(kindNames.size()) + " in --models.";
        return false;
      }
      o.kind = kindNames[kindIndex];
    } else {
      o.kind = fields[kindCol];
    }
    // Rows marked invisible are dropped only after their fields were checked, so a damaged one is
    // still reported. They are dropped before the duplicate test, so a hidden row does not clash
    // with a visible one of the same id and frame.
    if (visible == 0) continue;
    if (!seen.insert({o.frame, o.id}).second) {
      *error = where + role.member + " " + fields[idCol] + " appears twice in frame " +
               fields[frameCol] + ".";
      return false;
    }
    out->push_back(std::move(o));
  }
  return true;
}

}  // namespace

bool readTruthCsv(const std::string& path, const std::vector<std::string>& kindNames,
                  std::vector<Observation>* out, std::string* error) {
  return readObservationTable(path, kindNames, kTruthTable, out, error);
}

bool readTrackCsv(const std::string& path, const std::vector<std::string>& kindNames,
                  std::vector<Observation>* out, std::string* error) {
  return readObservationTable(path, kindNames, kTrackTable, out, error);
}

// Fills the list that kind indices refer to and the body length of each model. Results are
// gathered in a local and moved to *out at the end, so a failure leaves *out as it was.
bool readModelSizes(const std::string& folder, ModelSizes* out, std::string* error) {
  // The tracker's own listing and reading, so that both take the same images in the same order.
  const QString dir = QFile::decodeName(folder.c_str());
  const QStringList names = listModelImages(dir);
  if (names.isEmpty()) {
    *error = "The model folder " + folder + " holds no .png model images; check --models.";
    return false;
  }
  ModelSizes sizes;
  std::string reasons;
  for (const QString& name : names) {
    const std::string localName = QFile::encodeName(name).toStdString();
    QString why;
    const cv::Mat bgra = readModelImage(dir + QLatin1Char('/') + name, &why);
    // A model left out takes no place in sizes.names, so the later ones move up: of a, b and c
    // with b unusable, index 1 means c.
    if (bgra.empty()) {
      const std::string reason = asClause(why.toStdString());
      sizes.leftOut.push_back("The model image " + localName + " in " + folder +
                              " is left out, as the tracker leaves it out: " + reason + ".");
      // Collected in case no image is usable at all; the error sentence then lists the reason for
      // each.
      reasons += (reasons.empty() ? "" : "; ") + localName + ": " + reason;
      continue;
    }
    cv::Mat alpha;
    cv::extractChannel(bgra, alpha, 3);
    // Pixels with alpha above 200 count as body, so faint edges do not lengthen it. The longer
    // side of their box is the length: a box of 40 by 12 pixels gives 40, and evaluate then uses a
    // gate of 20.
    const cv::Rect box = cv::boundingRect(alpha > 200);
    sizes.names.push_back(localName);
    sizes.length[localName] = std::max(box.width, box.height);
  }
  if (sizes.names.empty()) {
    *error = "No image in the model folder " + folder + " is usable (" + reasons +
             "); a model must be a PNG with an alpha channel and an opaque animal.";
    return false;
  }
  *out = std::move(sizes);
  return true;
}


// Takes two passes at the data. The frame loop matches animals to tracks one frame at a time and
// counts matches, switches and gaps; it also notes how often each animal and track are close, from
// which the identity scores are worked out over the whole range afterwards. Ids must be unique
// within a frame in both inputs, as the readers ensure.
EvalResult evaluate(const std::vector<Observation>& truth, const std::vector<Observation>& tracks,
                    const EvalOptions& options) {
  EvalResult r;
  std::set<int> trackIds;
  // Distinct ids over all the tracks given, before the frame range is applied.
  for (const Observation& o : tracks) trackIds.insert(o.id);
  r.tracksWritten = static_cast<int>(trackIds.size());
  // Leaves the other results at their initial values; the search for the first and last frame
  // below also needs at least one observation.
  if (truth.empty()) return r;

  int first = options.firstFrame, last = options.lastFrame;
  // A negative bound means not given, and each is filled in on its own from the truth. With truth
  // in frames 10 to 250 and only a first frame of 100 given, frames 100 to 250 are evaluated.
  if (first < 0 || last < 0) {
    const auto [lo, hi] = std::minmax_element(
        truth.begin(), truth.end(),
        [](const Observation& a, const Observation& b) { return a.frame < b.frame; });
    if (first < 0) first = lo->frame;
    if (last < 0) last = hi->frame;
  }
  // A given first frame beyond the last truth frame yields 0 frames, not a negative number, and
  // the loop below does not run.
  r.frames = std::max(0, last - first + 1);
  const FrameIndex truthFrames = byFrame(truth, first, last);
  // Tracks outside the range are dropped here and so do not count as false positives.
  const FrameIndex trackFrames = byFrame(tracks, first, last);

  // The gate depends on the truth animal, not on the track: a fixed gate wins, then half the
  // length of the animal's kind, then the default for kinds without a known length.
  auto gateOf = [&](const Observation& t) {
    if (options.gate > 0) return options.gate;
    const auto it = options.kindLength.find(t.kind);
    return it != options.kindLength.end() ? it->second / 2 : options.defaultGate;
  };
  auto distance = [](const Observation& a, const Observation& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
  };

  // What is remembered of one truth animal across frames. lastTrack means something only once
  // everMatched is set, and matchedWhenLastSeen refers to the last frame in which the truth
  // contains the animal, which need not be the frame before.
  struct AnimalRecord {
    int present = 0, matched = 0;
    bool everMatched = false, matchedWhenLastSeen = false;
    int lastTrack = 0;
  };
  std::map<int, AnimalRecord> animals;
  std::unordered_map<int, int> previous;  // truth id -> track id matched in the previous frame
  // Identity measures: frames in which each truth id and track id lie within the gate.
  std::map<int, size_t> truthRow, trackColumn;
  std::map<std::pair<size_t, size_t>, long> together;
  double distanceSum = 0;
  long kindsRight = 0;
  std::vector<double> headingErrors;
  const std::vector<const Observation*> none;

  for (int f = first; f <= last; ++f) {
    const auto tf = truthFrames.find(f), hf = trackFrames.find(f);
    const auto& T = tf != truthFrames.end() ? tf->second : none;
    const auto& H = hf != trackFrames.end() ? hf->second : none;
    r.truthObservations += static_cast<long>(T.size());
    r.trackObservations += static_cast<long>(H.size());

    for (const Observation* t : T) {
      // Ids get consecutive row numbers in order of first appearance, because emplace returns the
      // existing entry for a known id: ids 7, 3, 7 give rows 0, 1, 0. Every truth animal gets a
      // row, but a track gets a column only once it comes within a gate.
      const size_t row = truthRow.emplace(t->id, truthRow.size()).first->second;
      for (const Observation* h : H)
        if (distance(*t, *h) <= gateOf(*t)) {
          const size_t column = trackColumn.emplace(h->id, trackColumn.size()).first->second;
          // Counts closeness, not matches: a track near two animals counts for both in the same
          // frame. The assignment at the end settles which of them it belongs to.
          ++together[{row, column}];
        }
    }

    // For each animal in T the index of its track in H, not the track's id; -1 while it has none.
    std::vector<int> trackOf(T.size(), -1);
    std::vector<char> trackUsed(H.size(), 0);
    // A correspondence of the previous frame stands while it stays within the gate.
    for (size_t i = 0; i < T.size(); ++i) {
      const auto kept = previous.find(T[i]->id);
      if (kept == previous.end()) continue;
      // The loop does not stop at a hit, as an id occurs at most once per frame. Keeping the old
      // pair first means that a second track passing closer does not cause a switch.
      for (size_t j = 0; j < H.size(); ++j)
        if (!trackUsed[j] && H[j]->id == kept->second && distance(*T[i], *H[j]) <= gateOf(*T[i])) {
          trackOf[i] = static_cast<int>(j);
          trackUsed[j] = 1;
        }
    }
    // The rest: minimum total distance among pairs within the gate. A pair beyond the gate costs
    // more than every admissible pair together, so the assignment first maximises the pairs.
    std::vector<size_t> openT, openH;
    for (size_t i = 0; i < T.size(); ++i)
      if (trackOf[i] < 0) openT.push_back(i);
    for (size_t j = 0; j < H.size(); ++j)
      if (!trackUsed[j]) openH.push_back(j);
    if (!openT.empty() && !openH.empty()) {
      // Each admissible pair costs at most its animal's gate, so one more than the sum of the
      // gates exceeds any set of them. Two open animals with gates of 15 give 31, while their two
      // admissible pairs cost at most 30 together.
      double forbidden = 1;
      for (size_t i : openT) forbidden += gateOf(*T[i]);
      std::vector<std::vector<double>> cost(openT.size(), std::vector<double>(openH.size()));
      for (size_t a = 0; a < openT.size(); ++a)
        for (size_t b = 0; b < openH.size(); ++b) {
          const double d = distance(*T[openT[a]], *H[openH[b]]);
          cost[a][b] = d <= gateOf(*T[openT[a]]) ? d : forbidden;
        }
      const std::vector<int> assigned = hungarian(cost);
      // The assignment may leave an animal without a track or give it a forbidden pair; both stay
      // at -1 and become misses.
      for (size_t a = 0; a < openT.size(); ++a)
        if (assigned[a] >= 0 && cost[a][assigned[a]] < forbidden)
          trackOf[openT[a]] = static_cast<int>(openH[assigned[a]]);
    }

    // Cleared only now because the step above still needed the pairs of the last frame. An animal
    // missed in this frame loses its claim and competes by distance again in the next.
    previous.clear();
    for (size_t i = 0; i < T.size(); ++i) {
      const Observation& t = *T[i];
      AnimalRecord& animal = animals[t.id];
      ++animal.present;
      const bool matched = trackOf[i] >= 0;
      if (matched) {
        const Observation& h = *H[trackOf[i]];
        ++r.matches;
        ++animal.matched;
        distanceSum += distance(t, h);
        // Compares with the last track the animal had, however long ago. An animal followed by
        // track 4, then missed, then followed by track 9 has one switch and also one
        // fragmentation.
        if (animal.everMatched && animal.lastTrack != h.id) {
          ++r.idSwitches;
          r.switches.push_back({t.frame, t.id, animal.lastTrack, h.id});
        }
        // Must run before matchedWhenLastSeen is overwritten below. Frames in which the truth
        // lacks the animal do not count as a gap, and neither do misses before its first match.
        if (animal.everMatched && !animal.matchedWhenLastSeen) ++r.fragmentations;
        animal.everMatched = true;
        animal.lastTrack = h.id;
        previous[t.id] = h.id;
        if (h.kind == t.kind) ++kindsRight;
        headingErrors.push_back(angleBetween(h.heading, t.heading) * 180 / kPi);
      }
      animal.matchedWhenLastSeen = matched;
    }
  }

  r.truthAnimals = static_cast<int>(animals.size());
  // A match uses up one truth observation and one track observation, so what remains on each side
  // is the misses and the false positives.
  r.misses = r.truthObservations - r.matches;
  r.falsePositives = r.trackObservations - r.matches;
  // Falls below zero when the errors outnumber the truth. With 100 truth observations, 10 misses,
  // 5 false positives and 1 switch it is 1 - 16/100 = 0.84.
  if (r.truthObservations > 0)
    r.mota = 1.0 - double(r.misses + r.falsePositives + r.idSwitches) / r.truthObservations;
  if (r.matches > 0) {
    r.motp = distanceSum / r.matches;
    r.kindAccuracy = double(kindsRight) / r.matches;
    // The median below reads the middle of the sorted list, or the mean of the two middle values
    // when the count is even.
    std::sort(headingErrors.begin(), headingErrors.end());
    const size_t n = headingErrors.size();
    r.headingErrorMedian =
        n % 2 ? headingErrors[n / 2] : (headingErrors[n / 2 - 1] + headingErrors[n / 2]) / 2;
    // An error above 90 degrees means that the track points more backward than forward.
    r.headTailFlips = double(std::count_if(headingErrors.begin(), headingErrors.end(),
                                           [](double e) { return e > 90; })) /
                      n;
  }
  // The share counts frames matched by whichever track, so switches do not lower it. The limits
  // follow the labels: 8 of 10 frames is mostly tracked, 2 of 10 is still partially tracked.
  for (const auto& [id, animal] : animals) {
    const double share = animal.present ? double(animal.matched) / animal.present : 0;
    if (share >= 0.8)
      ++r.mostlyTracked;
    else if (share < 0.2)
      ++r.mostlyLost;
    else
      ++r.partiallyTracked;
  }
  if (r.truthAnimals > 0) r.tracksPerAnimal = double(r.tracksWritten) / r.truthAnimals;

  // One truth id to at most one track id, maximising the frames in which they coincide.
  if (!together.empty()) {
    std::vector<std::vector<double>> cost(truthRow.size(),
                                          std::vector<double>(trackColumn.size(), 0));
    // hungarian minimises, so frame counts go in negated. Pairs that were never close keep cost 0
    // and add nothing if they are chosen.
    for (const auto& [cell, frames] : together) cost[cell.first][cell.second] = -double(frames);
    const std::vector<int> assigned = hungarian(cost);
    // Subtracting the negative cost adds the frames. An animal close to track A for 60 frames and
    // to track B for 40 contributes 60 if it is given A.
    for (size_t row = 0; row < assigned.size(); ++row)
      if (assigned[row] >= 0) r.idTruePositives -= static_cast<long>(cost[row][assigned[row]]);
  }
  if (r.trackObservations > 0) r.idp = double(r.idTruePositives) / r.trackObservations;
  if (r.truthObservations > 0) r.idr = double(r.idTruePositives) / r.truthObservations;
  // With 60 identity true positives, 100 truth and 80 track observations, idp is 0.75, idr 0.6 and
  // idf1 120/180, about 0.667.
  if (r.truthObservations + r.trackObservations > 0)
    r.idf1 = 2.0 * r.idTruePositives / double(r.truthObservations + r.trackObservations);
  return r;
}

namespace {

// One measure as both writers need it: key for JSON, label for the table. whole marks counts,
// which travel as double but print without decimals.
struct Field {
  const char* key;
  const char* label;
  double value;
  bool whole;
};

// The single list behind both outputs, in the order they print it; a measure added here appears in
// both. Changing a key changes the JSON that other programs may read.
std::vector<Field> fieldsOf(const EvalResult& r) {
  return {
      {"mota", "MOTA", r.mota, false},
      {"motp_px", "MOTP (mean distance of matches, px)", r.motp, false},
      {"idf1", "IDF1", r.idf1, false},
      {"idp", "IDP", r.idp, false},
      {"idr", "IDR", r.idr, false},
      {"id_switches", "identity switches", double(r.idSwitches), true},
      {"fragmentations", "fragmentations", double(r.fragmentations), true},
      {"mostly_tracked", "mostly tracked animals (>= 80%)", double(r.mostlyTracked), true},
      {"partially_tracked", "partially tracked animals", double(r.partiallyTracked), true},
      {"mostly_lost", "mostly lost animals (< 20%)", double(r.mostlyLost), true},
      {"truth_animals", "animals in the truth", double(r.truthAnimals), true},
      {"tracks_written", "tracks written", double(r.tracksWritten), true},
      {"tracks_per_animal", "tracks per animal", r.tracksPerAnimal, false},
      {"kind_accuracy", "kind accuracy", r.kindAccuracy, false},
      {"heading_error_median_deg", "median heading error (degrees)", r.headingErrorMedian, false},
      {"head_tail_flips", "head/tail flips (share of matches)", r.headTailFlips, false},
      {"frames", "frames evaluated", double(r.frames), true},
      {"truth_observations", "truth observations", double(r.truthObservations), true},
      {"track_observations", "track observations", double(r.trackObservations), true},
      {"matches", "matches", double(r.matches), true},
      {"misses", "misses", double(r.misses), true},
      {"false_positives", "false positives", double(r.falsePositives), true},
      {"id_true_positives", "identity true positives", double(r.idTruePositives), true},
  };
}

// Counts print as "12" and other values with four decimals, so 0.84 becomes "0.8400".
std::string formatted(const Field& f) {
  char text[64];
  if (f.whole)
    std::snprintf(text, sizeof text, "%.0f", f.value);
  else
    std::snprintf(text, sizeof text, "%.4f", f.value);
  return text;
}

}  // namespace

void writeTable(std::ostream& out, const EvalResult& result) {
  for (const Field& f : fieldsOf(result)) {
    std::string label = f.label;
    // Pads the label to 40 characters so that the values line up. The maximum keeps resize from
    // cutting off a longer label.
    label.resize(std::max<size_t>(label.size(), 40), ' ');
    out << label << ' ' << formatted(f) << '\n';
  }
}

// Keys are written without escaping, so the ones in fieldsOf must contain no quotes or
// backslashes.
void writeJson(std::ostream& out, const EvalResult& result) {
  out << '{';
  bool first = true;
  for (const Field& f : fieldsOf(result)) {
    out << (first ? "" : ", ") << '"' << f.key << "\": " << formatted(f);
    first = false;
  }
  out << "}\n";
}

namespace {

const char* const kEvalUsage =
    "usage: vantrel-eval (--krd DIR | --tracks FILE.csv) --truth FILE.csv [--models DIR]\n"
    "                    [--gate PX] [--frames FIRST:LAST] [--json] [--switches FILE.csv]\n"
    "Compares tracks with a truth table and prints tracking accuracy.\n"
    "  --krd DIR         the KRD set Vantrel saved in DIR\n"
    "  --tracks FILE.csv tracks of another tracker, in the format of --truth (frame_index\n"
    "                    is the video frame counted from 0)\n"
    "  --truth FILE.csv  header frame_index,id,kind,x,y,heading (frame_index from 0, kind a\n"
    "                    model file name); also the generator's truth.csv (frame,ant,kind,x,y,\n"
    "                    heading,visible), whose kind indices are named by --models\n"
    "  --models DIR      the model images: kind indices name the *.png files the tracker\n"
    "                    uses, in its order (by name, ignoring case), and the gate of a kind\n"
    "                    is half its body length\n"
    "  --gate PX         match distance in pixels for every kind (default: half the body\n"
    "                    length with --models, otherwise 15)\n"
    "  --frames A:B      evaluate video frames A to B only (counted from 0)\n"
    "  --json            print one JSON object instead of the table\n"
    "  --switches F.csv  also write every identity switch to F.csv (frame, truth id, the\n"
    "                    track before and the track after)\n"
    "Exit status: 0 on success, 2 when the input cannot be used.\n";

}  // namespace

// Arguments are checked completely before a file is opened. The scores go to out and all problems
// and notes to err, so the JSON on out can be piped on as it is.
int runEvalProgram(const std::vector<std::string>& arguments, std::ostream& out,
                   std::ostream& err) {
  std::string krd, tracksPath, truthPath, models, switchesPath;
  EvalOptions options;
  bool json = false;
  // Prints the sentence and yields the exit code, so that each check can report and leave in one
  // statement.
  auto refuse = [&](const std::string& sentence) {
    err << "vantrel-eval: " << sentence << '\n';
    return 2;
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // An option given last without its value matches none of the branches that need one and ends
    // in the final refusal. The next argument is taken as the value whatever it looks like, and a
    // repeated option replaces the earlier value.
    const bool hasValue = i + 1 < arguments.size();
    if (arg == "--help" || arg == "-h") {
      out << kEvalUsage;
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--switches" && hasValue) {
      switchesPath = arguments[++i];
    } else if (arg == "--krd" && hasValue) {
      krd = arguments[++i];
    } else if (arg == "--tracks" && hasValue) {
      tracksPath = arguments[++i];
    } else if (arg == "--truth" && hasValue) {
      truthPath = arguments[++i];
    } else if (arg == "--models" && hasValue) {
      models = arguments[++i];
    } else if (arg == "--gate" && hasValue) {
      // Zero and negative gates are refused because evaluate reads them as no fixed gate and would
      // quietly use the body lengths.
      if (!parseDouble(arguments[++i], &options.gate) || options.gate <= 0)
        return refuse("--gate needs a positive number of pixels, not \"" + arguments[i] + "\".");
    } else if (arg == "--frames" && hasValue) {
      const std::string range = arguments[++i];
      const auto colon = range.find(':');
      // Both ends are required: "5:" fails because an empty field is not a number. "5:5" is
      // accepted and evaluates one frame.
      if (colon == std::string::npos || !parseInt(range.substr(0, colon), &options.firstFrame) ||
          !parseInt(range.substr(colon + 1), &options.lastFrame) || options.firstFrame < 0 ||
          options.lastFrame < options.firstFrame)
        return refuse("--frames needs FIRST:LAST with 0 <= FIRST <= LAST, not \"" + range + "\".");
    } else {
      return refuse("unknown or incomplete argument \"" + arg + "\".\n" + kEvalUsage);
    }
  }
  // The two tests agree when both sources are given and when neither is, so one comparison catches
  // both mistakes.
  if (krd.empty() == tracksPath.empty())
    return refuse(std::string("give the tracks either as --krd DIR or as --tracks FILE.csv, ") +
                  (krd.empty() ? "one of them is needed" : "not both") + ".\n" + kEvalUsage);
  if (truthPath.empty()) return refuse(std::string("--truth is needed.\n") + kEvalUsage);

  std::string error;
  ModelSizes sizes;
  if (!models.empty() && !readModelSizes(models, &sizes, &error)) return refuse(error);
  // The run goes on without these models, so the user is told: a kind index counts only the models
  // that remain.
  for (const std::string& note : sizes.leftOut) err << "vantrel-eval: " << note << '\n';
  options.kindLength = sizes.length;
  std::vector<Observation> truth, tracks;
  if (!readTruthCsv(truthPath, sizes.names, &truth, &error)) return refuse(error);
  if (truth.empty())
    return refuse("The truth table " + truthPath + " has no visible animal; nothing to compare.");
  // An empty set of tracks is not refused, unlike an empty truth: every truth observation then
  // counts as a miss.
  if (!krd.empty() ? !readKrdSet(krd, &tracks, &error)
                   : !readTrackCsv(tracksPath, sizes.names, &tracks, &error))
    return refuse(error);

  const EvalResult result = evaluate(truth, tracks, options);
  // Written before the scores are printed, so a failed write ends the run with nothing on out.
  if (!switchesPath.empty()) {
    std::ofstream file(switchesPath, std::ios::trunc);
    file << "frame,animal,from_track,to_track\n";
    for (const IdSwitch& s : result.switches)
      file << s.frame << ',' << s.animal << ',' << s.fromTrack << ',' << s.toTrack << '\n';
    // Also catches a file that could not be opened, since the stream stays in its failed state
    // through the writes.
    if (!file.flush()) return refuse("could not write " + switchesPath + ".");
  }
  if (json)
    writeJson(out, result);
  else
    writeTable(out, result);
  return 0;
}
