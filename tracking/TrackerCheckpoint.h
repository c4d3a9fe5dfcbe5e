#pragma once

#include <QString>
#include <string>

class ICPTracker;

// Everything the frame cycle carries from one frame to the next, so that a run stopped after a
// checkpoint continues as if it had never stopped: every live and retired track with its whole
// state, the tracker's counters and decoder times, and what the blob accounting has learnt.
// What a cycle rebuilds from its frame (detections, blobs, rules) is not kept.
//
// The file (checkpoint.state in a partial result set): a header with the format's name, its
// version and the byte order, the payload, and a SHA-256 of the payload. Numbers are stored as
// their bytes, so floating-point values come back bit for bit.
struct TrackerCheckpoint {
  QString fingerprint;    // the inputs and settings of the run (see BatchRun.cpp)
  int frameNumber = 0;    // the last frame tracked before the checkpoint
  int framesTracked = 0;  // frames tracked up to it (the frame runner's count)
};

inline const QString kCheckpointFileName = QStringLiteral("checkpoint.state");

// The tracker's state after frameNumber as the bytes of the file.
std::string saveTrackerCheckpoint(const ICPTracker& tracker, const TrackerCheckpoint& at);

// Reads the facts of a checkpoint without touching a tracker. False with *why set (a sentence
// part, e.g. "its checksum does not match its contents") when the bytes are not a whole
// checkpoint of this format.
bool readCheckpointFacts(const std::string& bytes, TrackerCheckpoint* at, QString* why);

// Puts the saved state into a tracker built from the same inputs and options, which must not
// have tracked any frame yet. False with *why set, and the tracker unchanged, when the bytes are
// not a whole checkpoint or do not fit the tracker's models.
bool restoreTrackerCheckpoint(const std::string& bytes, ICPTracker* tracker, TrackerCheckpoint* at,
                              QString* why);
