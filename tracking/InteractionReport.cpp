#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AtomicFileSet.h"
#include "ICPTracker.h"
#include "TrackingLog.h"

namespace {

// Tracks and common stretches shorter than this are not analysed.
constexpr int kMinimumFrames = 10;
// An interaction needs more close steps than this.
constexpr int kShortestRun = 10;
// Squared distance in quarter pixels below which two animals are close (7.5 px).
constexpr float kCloseSquared = 900.0f;

}  // namespace

void ICPTracker::processInteractions(Track* first, Track* second, FILE* report) {
  if (static_cast<int>(first->poses.size()) < kMinimumFrames ||
      static_cast<int>(second->poses.size()) < kMinimumFrames)
    return;
  const int from = std::max(first->startFrame, second->startFrame);
  const int to = std::min(first->nextFrame, second->nextFrame);
  if (to - from < kMinimumFrames) return;

  auto writeRow = [&](int start, int end) {
    std::fprintf(report, "<tr><td>%d</td><td>%d</td><td>%d</td><td>%d</td></tr>\n", first->id,
                 second->id, start, end);
  };
  int runStart = 0;
  int runLength = 0;
  for (int i = from + 1; i <= to; ++i) {
    const int dx = static_cast<int>(4.0 * first->getX(i)) - static_cast<int>(4.0 * second->getX(i));
    const int dy = static_cast<int>(4.0 * first->getY(i)) - static_cast<int>(4.0 * second->getY(i));
    const float fdx = static_cast<float>(dx);
    const float fdy = static_cast<float>(dy);
    if (fdx * fdx + fdy * fdy < kCloseSquared) {
      if (runLength == 0) runStart = i;
      ++runLength;
      continue;
    }
    // A far step closes the run; a short run is a passing contact, not an interaction, and is
    // dropped so that it does not merge with a later one.
    if (runLength > kShortestRun) writeRow(runStart, runStart + runLength);
    runStart = 0;
    runLength = 0;
  }
  // Animals still together when one of the tracks ends.
  if (runLength > kShortestRun) writeRow(runStart, runStart + runLength);
}

bool ICPTracker::outputInteractionsReport(QString* error) {
  return outputInteractionsReport(QStringLiteral("interaction_report.html"), error);
}

bool ICPTracker::outputInteractionsReport(const QString& reportPath, QString* error) {
  const QFileInfo target(reportPath);
  AtomicFileSet set(target.path());
  const QString temporary = set.reserve(target.fileName());
  if (!temporary.isEmpty()) {
    FILE* report = std::fopen(QFile::encodeName(temporary).constData(), "w");
    if (!report) {
      set.fail(target.fileName(), QString::fromLocal8Bit(std::strerror(errno)));
    } else {
      std::fputs("<html><title>Vantrel Interactions Report</title>\n", report);
      std::fputs("<body><font face=\"arial, helvetica\"><table border=\"1\" >\n", report);
      std::fputs(
          "<tr><td><b>Ant 1 ID</b></td><td><b>Ant 2 ID</b></td><td><b>Interaction start "
          "frame</b></td><td><b>Interaction end frame</b></td></tr>\n",
          report);
      std::vector<Track*> all(deadTracks);
      all.insert(all.end(), tracks.begin(), tracks.end());
      for (std::size_t a = 0; a < all.size(); ++a)
        for (std::size_t b = a + 1; b < all.size(); ++b)
          processInteractions(all[a], all[b], report);
      std::fputs("</table></font></body>\n", report);
      std::fputs("</html>\n", report);
      errno = 0;
      const bool written = !std::ferror(report);
      const bool closed = std::fclose(report) == 0;
      if (!written || !closed)
        set.fail(target.fileName(), errno != 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                               : QStringLiteral("the report could not be written"));
    }
  }
  if (set.commit()) return true;
  qCWarning(lcTracking).noquote() << set.error();
  if (error) *error = set.error();
  return false;
}
