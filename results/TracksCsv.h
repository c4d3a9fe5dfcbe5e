#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "Model.h"
#include "Track.h"

// tracks.csv: the KRD rows as one table, for spreadsheets, pandas and R. Header
// "frame,time_ms,id,kind,x,y,heading_rad,found"; one row per KRD row, in the same order and with
// the same values (frame = timestamp_frames, time_ms = timestamp, kind = type, x, y = ximage,
// yimage, heading_rad = timage). found is 1 where the track found its animal on that frame and 0
// where it was lost and holds the pose it was last seen in.
// With idConfidence (given when identities were linked) a last column "id_confidence" holds its
// value for the row's id and frame, with two decimals.
// With a scale (pixelsPerMm > 0) two more columns "x_mm,y_mm" follow last: x and y in
// millimetres, three decimals. Without one the table is as it has always been.
using IdConfidence = std::function<double(int id, int frame)>;
void writeTracksCsv(const std::vector<Track*>& deadTracks, const std::vector<Track*>& tracks,
                    const std::vector<Model>& models, float frameRate, std::ostream& out,
                    const std::map<int, int>* idOf = nullptr, bool heldRows = true,
                    const IdConfidence& idConfidence = nullptr,
                    const std::vector<double>* decoderTimes = nullptr,
                    double pixelsPerMm = 0.0);

// A CSV field, quoted (RFC 4180) when it holds a comma, a quote or a line break.
std::string csvField(const std::string& text);
