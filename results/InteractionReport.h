#pragma once

#include <ostream>
#include <map>
#include <vector>

#include "Track.h"

// A stretch of more than 10 steps during which two animals stayed closer than 7.5 px. Frames
// are step numbers as the report has always written them: step n compares the poses of frame
// n - 1, and endFrame is the first step after the stretch (the far step, or one past the last
// common step when a track ends first).
struct Interaction {
  int idA = 0;
  int idB = 0;
  int startFrame = 0;
  int endFrame = 0;

  bool operator==(const Interaction& other) const {
    return idA == other.idA && idB == other.idB && startFrame == other.startFrame &&
           endFrame == other.endFrame;
  }
};

// The interactions of one pair of tracks, in time order; none when either track or their
// common stretch is shorter than 10 frames.
std::vector<Interaction> findInteractions(const Track& first, const Track& second);

// The interactions of every pair of tracks: all tracks in one list, retired ones first, and
// each pair (a, b) with a before b, visited in that list's order.
// With idOf (joined tracks share one id), pieces of one animal are not paired with each other and
// every row carries the joined ids.
std::vector<Interaction> findInteractions(const std::vector<Track*>& deadTracks,
                                          const std::vector<Track*>& tracks,
                                          const std::map<int, int>* idOf = nullptr);

// interaction_report.html: a table with one row per interaction.
void writeInteractionsHtml(const std::vector<Interaction>& interactions, std::ostream& out);
// One table row of the HTML report.
void writeInteractionHtmlRow(const Interaction& interaction, std::ostream& out);

// interactions.csv: header "id_a,id_b,start_frame,end_frame", one row per interaction.
void writeInteractionsCsv(const std::vector<Interaction>& interactions, std::ostream& out);
