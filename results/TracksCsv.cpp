/*
 * Turns each row that forEachKrdObservation hands over into one CSV line, so that walk decides
 * which rows appear and in what order, and this code only formats them. The optional columns
 * depend on the same two conditions in the header and in the rows, which keeps them aligned.
 */
#include "TracksCsv.h"

#include <cstdio>

#include "KrdWriter.h"

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // A quote inside the field is doubled, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void writeTracksCsv(const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                    const std::vector<Model>& models, float frameRate, std::ostream& out,
                    const std::map<int, int>* idOf, bool heldRows, const IdConfidence& idConfidence,
                    const std::vector<double>* decoderTimes, double pixelsPerMm) {
  const bool millimetres = pixelsPerMm > 0.0;
  out << "frame,time_ms,id,kind,x,y,heading_rad,found" << (idConfidence ? ",id_confidence" : "")
      << (millimetres ? ",x_mm,y_mm\n" : "\n");
  // Every row of a track repeats its model name: quote it once per name, not once per row.
  const char* lastKind = nullptr;
  std::string kindField;
  char numbers[96];
  // A finite float under %f needs at most 47 characters: sign, 39 digits, point and 6 decimals.
  char heading[64];
  forEachKrdObservation(
      deadTracks, tracks, models, frameRate,
      [&](const KrdObservation& row) {
        // Compares addresses, not text: an equal name stored elsewhere is just quoted again.
        if (row.kind != lastKind) {
          kindField = csvField(row.kind);
          lastKind = row.kind;
        }
        int length =
            std::snprintf(numbers, sizeof numbers, "%d,%d,%d,", row.frame, row.timeMs, row.id);
        out.write(numbers, length);
        // Streamed directly because a name's length is not bounded by the numbers buffer.
        out << kindField;
        // The heading as timage.krd writes it, so that both files agree to the digit.
        std::snprintf(heading, sizeof heading, "%f", static_cast<double>(row.heading));
        length = std::snprintf(numbers, sizeof numbers, ",%d,%d,%s,%d", row.x, row.y, heading,
                               row.found ? 1 : 0);
        out.write(numbers, length);
        if (idConfidence) {
          length = std::snprintf(numbers, sizeof numbers, ",%.2f",
                                 idConfidence(row.id, row.frame));
          out.write(numbers, length);
        }
        if (millimetres) {
          // The division is done in double: x = 250 at 20 pixels per mm gives 12.500.
          length = std::snprintf(numbers, sizeof numbers, ",%.3f,%.3f", row.x / pixelsPerMm,
                                 row.y / pixelsPerMm);
          out.write(numbers, length);
        }
        out.put('\n');
      },
      idOf, heldRows, decoderTimes);
}
