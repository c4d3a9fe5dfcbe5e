#include "InteractionReport.h"

#include <algorithm>
#include <cstdio>

namespace {

// Tracks and common stretches shorter than this are not analysed.
constexpr int kMinimumFrames = 10;
// An interaction needs more close steps than this.
constexpr int kShortestRun = 10;
// Squared distance in quarter pixels below which two animals are close (7.5 px).
constexpr float kCloseSquared = 900.0f;

}  // namespace

std::vector<Interaction> findInteractions(const Track& first, const Track& second) {
  std::vector<Interaction> found;
  if (static_cast<int>(first.poses.size()) < kMinimumFrames ||
      static_cast<int>(second.poses.size()) < kMinimumFrames)
    return found;
  const int from = std::max(first.startFrame, second.startFrame);
  const int to = std::min(first.nextFrame, second.nextFrame);
  if (to - from < kMinimumFrames) return found;

  auto keep = [&](int start, int end) { found.push_back({first.id, second.id, start, end}); };
  int runStart = 0;
  int runLength = 0;
  for (int i = from + 1; i <= to; ++i) {
    const int dx =
        static_cast<int>(4.0 * first.reportedX(i)) - static_cast<int>(4.0 * second.reportedX(i));
    const int dy =
        static_cast<int>(4.0 * first.reportedY(i)) - static_cast<int>(4.0 * second.reportedY(i));
    const float fdx = static_cast<float>(dx);
    const float fdy = static_cast<float>(dy);
    if (fdx * fdx + fdy * fdy < kCloseSquared) {
      if (runLength == 0) runStart = i;
      ++runLength;
      continue;
    }
    // A far step closes the run; a short run is a passing contact, not an interaction, and is
    // dropped so that it does not merge with a later one.
    if (runLength > kShortestRun) keep(runStart, runStart + runLength);
    runStart = 0;
    runLength = 0;
  }
  // Animals still together when one of the tracks ends.
  if (runLength > kShortestRun) keep(runStart, runStart + runLength);
  return found;
}

std::vector<Interaction> findInteractions(const std::vector<Track*>& deadTracks,
                                          const std::vector<Track*>& tracks,
                                          const std::map<int, int>* idOf) {
  const auto joinedId = [idOf](int id) {
    if (!idOf) return id;
    const auto found = idOf->find(id);
    return found == idOf->end() ? id : found->second;
  };
  std::vector<const Track*> all(deadTracks.begin(), deadTracks.end());
  all.insert(all.end(), tracks.begin(), tracks.end());
  std::vector<Interaction> found;
  for (std::size_t a = 0; a < all.size(); ++a)
    for (std::size_t b = a + 1; b < all.size(); ++b) {
      if (joinedId(all[a]->id) == joinedId(all[b]->id)) continue;
      std::vector<Interaction> pair = findInteractions(*all[a], *all[b]);
      for (Interaction& interaction : pair) {
        interaction.idA = joinedId(interaction.idA);
        interaction.idB = joinedId(interaction.idB);
      }
      found.insert(found.end(), pair.begin(), pair.end());
    }
  return found;
}

// Numbers are formatted by hand rather than by the stream, whose locale could group digits.
void writeInteractionHtmlRow(const Interaction& interaction, std::ostream& out) {
  char line[128];
  const int length =
      std::snprintf(line, sizeof line, "<tr><td>%d</td><td>%d</td><td>%d</td><td>%d</td></tr>\n",
                    interaction.idA, interaction.idB, interaction.startFrame, interaction.endFrame);
  out.write(line, length);
}

void writeInteractionsHtml(const std::vector<Interaction>& interactions, std::ostream& out) {
  out << "<html><title>Vantrel Interactions Report</title>\n"
         "<body><font face=\"arial, helvetica\"><table border=\"1\" >\n"
         "<tr><td><b>Ant 1 ID</b></td><td><b>Ant 2 ID</b></td><td><b>Interaction start "
         "frame</b></td><td><b>Interaction end frame</b></td></tr>\n";
  for (const Interaction& interaction : interactions) writeInteractionHtmlRow(interaction, out);
  out << "</table></font></body>\n"
         "</html>\n";
}

void writeInteractionsCsv(const std::vector<Interaction>& interactions, std::ostream& out) {
  out << "id_a,id_b,start_frame,end_frame\n";
  char line[64];
  for (const Interaction& i : interactions) {
    const int length =
        std::snprintf(line, sizeof line, "%d,%d,%d,%d\n", i.idA, i.idB, i.startFrame, i.endFrame);
    out.write(line, length);
  }
}
