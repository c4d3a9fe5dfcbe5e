#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "Assignment.h"

// Accuracy of a KRD set, or of another tracker's track table, against a truth table: CLEAR-MOT
// (MOTA, MOTP), identity measures (IDF1, IDP, IDR), identity switches and fragmentations, mostly
// tracked / mostly lost, and how well the kind and the heading were recognised.
//
// All frames here are video frame indices counted from 0; a KRD row of frame f is video frame
// f - 1. Positions are pixels, headings radians.

struct Observation {
  int frame = 0;
  int id = 0;
  std::string kind;  // model file name, e.g. "ant_blue.png"; may be empty in a KRD set
  double x = 0, y = 0;
  double heading = 0;
};

// Reads the seven-file KRD set in `folder` (timestamp.krd is not needed). Returns false and a
// sentence naming the file and line in *error when a file is missing or not a regular file, a
// row does not parse or the columns differ in length.
bool readKrdSet(const std::string& folder, std::vector<Observation>* out, std::string* error);

// Reads a truth table: a CSV file with a header naming the columns
//   frame_index,id,kind,x,y,heading       (frame_index counted from 0)
// or the arena generator's truth.csv
//   frame,ant,kind,x,y,heading,visible    (rows with visible = 0 are left out).
// Columns may come in any order; a UTF-8 byte-order mark before the header is skipped. A kind is
// a model file name, or an index into `kindNames` (the model file names in the tracker's order)
// when that is not empty. Returns false with a sentence when the file is not a regular file, or
// naming the line on a malformed row, a negative frame, a kind index without names, or an id
// twice in one frame.
bool readTruthCsv(const std::string& path, const std::vector<std::string>& kindNames,
                  std::vector<Observation>* out, std::string* error);

// Reads the tracks of another tracker from a table in the same format (the sentences name it the
// track table and --tracks).
bool readTrackCsv(const std::string& path, const std::vector<std::string>& kindNames,
                  std::vector<Observation>* out, std::string* error);

// The model library in `folder` as the tracker sees it: the readable files named *.png (any case)
// that are images with an alpha channel and an opaque pixel, in the tracker's order (by name,
// ignoring case), and for each its body length, the longest side of the box around the pixels
// with alpha > 200. Other *.png files are left out, as the tracker leaves them out, each with a
// sentence in `leftOut`. Returns false with a sentence in *error when no image is usable.
struct ModelSizes {
  std::vector<std::string> names;
  std::map<std::string, double> length;
  std::vector<std::string> leftOut;
};
bool readModelSizes(const std::string& folder, ModelSizes* out, std::string* error);


struct EvalOptions {
  // A track observation matches a truth observation only within this distance. When > 0 it
  // holds for every kind; otherwise half the body length of the truth's kind (from
  // kindLength), and defaultGate for kinds without a length.
  double gate = 0;
  std::map<std::string, double> kindLength;
  double defaultGate = 15;
  // Video frames evaluated, inclusive; -1 means from the truth's first / to its last frame.
  int firstFrame = -1, lastFrame = -1;
};

// A truth animal matched to another track than at its last match.
struct IdSwitch {
  int frame = 0;
  int animal = 0;     // truth id
  int fromTrack = 0;  // the track it was matched to before
  int toTrack = 0;    // the track it is matched to from this frame
};

struct EvalResult {
  int frames = 0;              // frames evaluated
  int truthAnimals = 0;        // distinct truth ids
  long truthObservations = 0;  // GT: visible animals summed over frames
  long trackObservations = 0;  // track rows in the evaluated frames
  long matches = 0;
  long misses = 0;          // truth observations without a match
  long falsePositives = 0;  // track observations without a match
  long idSwitches = 0;      // a truth animal matched to another track than at its last match
  long fragmentations = 0;  // a truth animal's matching interrupted and resumed
  double mota = 0;          // 1 - (misses + false positives + switches) / GT
  double motp = 0;          // mean distance of matched pairs, pixels
  double idf1 = 0, idp = 0, idr = 0;
  long idTruePositives = 0;
  int mostlyTracked = 0;  // matched in at least 80 % of its frames
  int partiallyTracked = 0;
  int mostlyLost = 0;     // matched in less than 20 % of its frames
  int tracksWritten = 0;  // distinct track ids (all frames)
  double tracksPerAnimal = 0;
  double kindAccuracy = 0;        // share of matches whose kind equals the truth's
  double headingErrorMedian = 0;  // degrees, absolute angular difference of matched pairs
  double headTailFlips = 0;       // share of matches whose headings differ by more than 90 degrees
  std::vector<IdSwitch> switches;  // every identity switch, by frame
};

EvalResult evaluate(const std::vector<Observation>& truth, const std::vector<Observation>& tracks,
                    const EvalOptions& options);

void writeTable(std::ostream& out, const EvalResult& result);
void writeJson(std::ostream& out, const EvalResult& result);

// The vantrel-eval program: returns 0, or 2 after a sentence on `err` when the input is unusable.
int runEvalProgram(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
