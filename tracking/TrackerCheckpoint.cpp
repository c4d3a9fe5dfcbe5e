/*
 * Turns a tracker's state between two frames into one block of bytes and back. Writer appends
 * values to a string and Reader takes them off in the same order, with no tags between them, so
 * each writing function and its reading partner must change together. Saving leaves room for the
 * header, writes the payload, then fills in the header and appends the checksum. Both functions
 * that read a file go through payloadOf, which checks header, length and checksum first. Restoring
 * gathers everything in local objects and touches the tracker only once the last byte has been
 * read.
 */
#include "TrackerCheckpoint.h"

#include <QCryptographicHash>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "ICPTracker.h"

namespace {

// Eight characters with no terminating zero, so sizeof gives 8 and payloadOf compares just these
// bytes.
constexpr char kMagic[8] = {'V', 'N', 'T', 'R', 'S', 'T', 'A', 'T'};
// Version 2 adds each track's votes by area, version 3 its body centres, version 4 its kinds by
// area per pose; older files, which have none, are still read.
constexpr std::uint32_t kVersion = 4;
constexpr std::uint32_t kOldestReadVersion = 1;
// Written as a number: read back on a machine of the other byte order it comes out reversed.
constexpr std::uint32_t kByteOrderMark = 0x01020304u;
// 8 bytes of magic, two numbers of 4 bytes and a payload length of 8 make 24. With the 32 bytes of
// the checksum, a file needs at least 56 bytes to pass the first check.
constexpr std::size_t kHeaderSize =
    sizeof kMagic + 2 * sizeof(std::uint32_t) + sizeof(std::uint64_t);
constexpr std::size_t kChecksumSize = 32;  // SHA-256

using Poses = decltype(Track::poses);

class Writer {
 public:
  // The size of T decides how many bytes go into the file: put<std::int32_t>(x) writes 4 whatever
  // the type of x, while put(x) follows the type of x.
  template <typename T>
  void put(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  // The stored size counts UTF-8 bytes, not characters: a single "é" becomes the number 2 and two
  // bytes, ten bytes in all.
  void putText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    put<std::uint64_t>(static_cast<std::uint64_t>(utf8.size()));
    bytes_.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  }
  // The allocator is a parameter of its own so that vectors with a custom one fit too. Elements
  // are copied as they lie in memory, so a change to an element type's layout changes the file
  // format.
  template <typename T, typename A>
  void putVector(const std::vector<T, A>& values) {
    static_assert(std::is_trivially_copyable_v<T>);
    put<std::uint64_t>(values.size());
    if (!values.empty())
      bytes_.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
  }
  // Poses as their 16 floats each, in Eigen's storage order.
  void putPoses(const Poses& poses) {
    put<std::uint64_t>(poses.size());
    for (const Eigen::Matrix4f& pose : poses)
      bytes_.append(reinterpret_cast<const char*>(pose.data()), sizeof(float) * 16);
  }
  // Body centres as their two floats each.
  void putCentres(const std::vector<Eigen::Vector2f>& centres) {
    put<std::uint64_t>(centres.size());
    for (const Eigen::Vector2f& centre : centres) put(centre.x()), put(centre.y());
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Reads what Writer wrote; every read checks the length left, so a cut or damaged file fails
// instead of reading past its end.
class Reader {
 public:
  // Borrows the bytes: the string that holds them must outlive the Reader and stay unchanged.
  Reader(const char* data, std::size_t size) : data_(data), left_(size) {}
  template <typename T>
  bool get(T* value) {
    if (left_ < sizeof(T)) return false;
    // Values are packed without padding, so data_ may not be aligned for a T; memcpy copes with
    // that where a cast pointer would not.
    std::memcpy(value, data_, sizeof(T));
    data_ += sizeof(T);
    left_ -= sizeof(T);
    return true;
  }
  bool getText(QString* text) {
    std::uint64_t size = 0;
    if (!get(&size) || size > left_) return false;
    *text = QString::fromUtf8(data_, static_cast<int>(size));
    data_ += size;
    left_ -= size;
    return true;
  }
  template <typename T, typename A>
  bool getVector(std::vector<T, A>* values) {
    std::uint64_t count = 0;
    // Dividing the bytes left, rather than multiplying the count, cannot overflow. The test comes
    // before resize so that a damaged count cannot ask for more memory than the file could fill:
    // with 10 bytes left and elements of 4 bytes, a count of 2 passes and 3 fails.
    if (!get(&count) || count > left_ / sizeof(T)) return false;
    values->resize(count);
    // An empty vector's data() may be null, which memcpy must never be given.
    if (count > 0) std::memcpy(values->data(), data_, count * sizeof(T));
    data_ += count * sizeof(T);
    left_ -= count * sizeof(T);
    return true;
  }
  bool getPoses(Poses* poses) {
    std::uint64_t count = 0;
    // A pose takes 64 bytes, so 130 bytes left allow two poses but not three.
    if (!get(&count) || count > left_ / (sizeof(float) * 16)) return false;
    poses->resize(count);
    for (Eigen::Matrix4f& pose : *poses) {
      std::memcpy(pose.data(), data_, sizeof(float) * 16);
      data_ += sizeof(float) * 16;
      left_ -= sizeof(float) * 16;
    }
    return true;
  }
  bool getCentres(std::vector<Eigen::Vector2f>* centres) {
    std::uint64_t count = 0;
    if (!get(&count) || count > left_ / (sizeof(float) * 2)) return false;
    centres->resize(count);
    for (Eigen::Vector2f& centre : *centres)
      if (!get(&centre.x()) || !get(&centre.y())) return false;
    return true;
  }
  bool atEnd() const { return left_ == 0; }

 private:
  const char* data_;
  // Bytes from data_ to the end. Whatever advances data_ must lower this by the same amount, as
  // the length checks rest on it.
  std::size_t left_;
};

// The order of these lines is the file format. A new field goes at the end, with a higher kVersion
// and a version test in getTrack; placed elsewhere it would shift everything read after it in
// older files.
void putTrack(Writer& out, const Track& track) {
  out.put<std::int32_t>(track.id);
  out.put<std::int32_t>(track.modelIndex);
  out.put<std::int32_t>(track.startFrame);
  out.put<std::int32_t>(track.nextFrame);
  out.put<std::int32_t>(track.endFrame);
  out.put(track.seedPoint.x);
  out.put(track.seedPoint.y);
  out.put(track.seedPoint.z);
  out.put<std::uint32_t>(track.seedPoint.rgba);
  out.putPoses(track.poses);
  out.putVector(track.lostPoseIndices);
  out.put<std::int32_t>(track.lostCount);
  out.put<std::uint8_t>(track.confirmed ? 1 : 0);
  out.put<std::uint8_t>(track.isNew ? 1 : 0);
  out.put(track.fitness);
  out.put(track.firstStartFitness);
  out.putVector(track.kindVotes);
  out.putVector(track.areaVotes);
  out.putCentres(track.bodyCentres);
  out.putVector(track.areaKinds);
}

// Returns null when the bytes run out; a track that is half filled by then is freed by its
// unique_ptr.
std::unique_ptr<Track> getTrack(Reader& in, std::uint32_t version) {
  std::int32_t id = 0, modelIndex = 0, startFrame = 0, nextFrame = 0, endFrame = 0, lost = 0;
  pcl::PointXYZRGB seed;
  std::uint32_t rgba = 0;
  std::uint8_t confirmed = 0, isNew = 0;
  // The chain runs from left to right and stops at the first failure, so the order of the operands
  // is the order in the file.
  if (!in.get(&id) || !in.get(&modelIndex) || !in.get(&startFrame) || !in.get(&nextFrame) ||
      !in.get(&endFrame) || !in.get(&seed.x) || !in.get(&seed.y) || !in.get(&seed.z) ||
      !in.get(&rgba))
    return nullptr;
  seed.rgba = rgba;
  auto track = std::make_unique<Track>(startFrame, seed, id);
  track->modelIndex = modelIndex;
  track->nextFrame = nextFrame;
  track->endFrame = endFrame;
  // The version tests skip what a file does not hold: for version 1 the last three vectors stay as
  // the constructor left them, for version 3 only areaKinds does.
  if (!in.getPoses(&track->poses) || !in.getVector(&track->lostPoseIndices) || !in.get(&lost) ||
      !in.get(&confirmed) || !in.get(&isNew) || !in.get(&track->fitness) ||
      !in.get(&track->firstStartFitness) || !in.getVector(&track->kindVotes) ||
      (version >= 2 && !in.getVector(&track->areaVotes)) ||
      (version >= 3 && !in.getCentres(&track->bodyCentres)) ||
      (version >= 4 && !in.getVector(&track->areaKinds)))
    return nullptr;
  track->lostCount = lost;
  track->confirmed = confirmed != 0;
  track->isNew = isNew != 0;
  return track;
}

using TrackList = std::vector<std::unique_ptr<Track>>;

bool getTracks(Reader& in, TrackList* tracks, int modelCount, std::uint32_t version) {
  std::uint64_t count = 0;
  if (!in.get(&count)) return false;
  // The count needs no check beforehand: each track uses up bytes, so a count that is too large
  // ends in false when they run out. Tracks read until then stay in the list for the caller to
  // drop.
  for (std::uint64_t i = 0; i < count; ++i) {
    std::unique_ptr<Track> track = getTrack(in, version);
    // A track refers to its model by its place in the list (-1: none found yet).
    if (!track || track->modelIndex < -1 || track->modelIndex >= modelCount) return false;
    tracks->push_back(std::move(track));
  }
  return true;
}

// Used on the payload alone; the header's fields have their own checks in payloadOf.
QByteArray checksumOf(const char* data, std::size_t size) {
  return QCryptographicHash::hash(QByteArrayView(data, static_cast<qsizetype>(size)),
                                  QCryptographicHash::Sha256);
}

// The payload of a checkpoint file, after its header and checksum were checked.
bool payloadOf(const std::string& bytes, const char** payload, std::size_t* size,
               std::uint32_t* versionRead, QString* why) {
  // Has to come first: it ensures that the header reads below cannot fail, so their results are
  // ignored, and that the subtraction in the length check cannot wrap below zero.
  if (bytes.size() < kHeaderSize + kChecksumSize ||
      std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    *why = QStringLiteral("it is not a checkpoint of this program");
    return false;
  }
  Reader header(bytes.data() + sizeof kMagic, kHeaderSize - sizeof kMagic);
  std::uint32_t version = 0, order = 0;
  std::uint64_t length = 0;
  header.get(&version);
  header.get(&order);
  header.get(&length);
  // Tested before the version, because in the other byte order version 4 would read as 67108864
  // and be reported as an unknown version.
  if (order != kByteOrderMark) {
    *why = QStringLiteral("it was written on a machine of another byte order");
    return false;
  }
  if (version < kOldestReadVersion || version > kVersion) {
    *why = QStringLiteral("it has format version %1, this program reads versions %2 to %3")
               .arg(version)
               .arg(kOldestReadVersion)
               .arg(kVersion);
    return false;
  }
  *versionRead = version;
  if (length != bytes.size() - kHeaderSize - kChecksumSize) {
    *why = QStringLiteral("it is cut off or has bytes added");
    return false;
  }
  *payload = bytes.data() + kHeaderSize;
  *size = static_cast<std::size_t>(length);
  const QByteArray stored(bytes.data() + kHeaderSize + length, kChecksumSize);
  if (checksumOf(*payload, *size) != stored) {
    *why = QStringLiteral("its checksum does not match its contents (the file is damaged)");
    return false;
  }
  return true;
}

// These values open the payload, so readCheckpointFacts can stop after them. If a number is
// missing, the fingerprint has already been replaced.
bool getFacts(Reader& in, TrackerCheckpoint* at) {
  std::int32_t frame = 0, tracked = 0;
  if (!in.getText(&at->fingerprint) || !in.get(&frame) || !in.get(&tracked)) return false;
  at->frameNumber = frame;
  at->framesTracked = tracked;
  return true;
}

}  // namespace

// The tracker's and the blob accounting's private state, for this file only.
struct TrackerStateAccess {
  static void put(Writer& out, const ICPTracker& tracker) {
    out.put<std::int32_t>(tracker.nextTrackId_);
    out.put<std::int32_t>(tracker.totalDatacloudpts_);
    out.put<std::int32_t>(tracker.lastBirthAttempts_);
    out.put<std::int32_t>(tracker.floodedFrames_);
    out.put<std::uint8_t>(tracker.lastFrameFlooded_ ? 1 : 0);
    out.putVector(tracker.decoderFrameTimes_);
    const BlobAccounting& blobs = tracker.blobs_;
    // Written with the member's own type but read back into a double in Counters, so the two types
    // must stay the same.
    out.put(blobs.areaPerPoint_);
    out.put<std::uint8_t>(blobs.areaLearnt_ ? 1 : 0);
    out.put(blobs.smallestModelPoints_);
    out.put<std::uint64_t>(blobs.overlapFrames_.size());
    for (const auto& [pair, frames] : blobs.overlapFrames_) {
      out.put<std::int32_t>(pair.first);
      out.put<std::int32_t>(pair.second);
      out.put<std::int32_t>(frames);
    }
  }

  // Holds the values between reading and apply, so that a failed read leaves the tracker alone.
  struct Counters {
    std::int32_t nextTrackId = 0, detections = 0, birthAttempts = 0, flooded = 0;
    std::uint8_t lastFlooded = 0;
    std::vector<double> frameTimes;
    double areaPerPoint = 1.0;
    std::uint8_t areaLearnt = 0;
    double smallestModelPoints = 0.0;
    std::map<std::pair<int, int>, int> overlapFrames;
  };

  static bool get(Reader& in, Counters* c) {
    std::uint64_t pairs = 0;
    if (!in.get(&c->nextTrackId) || !in.get(&c->detections) || !in.get(&c->birthAttempts) ||
        !in.get(&c->flooded) || !in.get(&c->lastFlooded) || !in.getVector(&c->frameTimes) ||
        !in.get(&c->areaPerPoint) || !in.get(&c->areaLearnt) || !in.get(&c->smallestModelPoints) ||
        !in.get(&pairs))
      return false;
    for (std::uint64_t i = 0; i < pairs; ++i) {
      std::int32_t a = 0, b = 0, frames = 0;
      if (!in.get(&a) || !in.get(&b) || !in.get(&frames)) return false;
      // Saved from a map, so each pair comes once; if one were repeated, the last would win.
      c->overlapFrames[{a, b}] = frames;
    }
    return true;
  }

  static void apply(Counters&& c, ICPTracker* tracker) {
    tracker->nextTrackId_ = c.nextTrackId;
    tracker->totalDatacloudpts_ = c.detections;
    tracker->lastBirthAttempts_ = c.birthAttempts;
    tracker->floodedFrames_ = c.flooded;
    tracker->lastFrameFlooded_ = c.lastFlooded != 0;
    tracker->decoderFrameTimes_ = std::move(c.frameTimes);
    BlobAccounting& blobs = tracker->blobs_;
    blobs.areaPerPoint_ = c.areaPerPoint;
    blobs.areaLearnt_ = c.areaLearnt != 0;
    blobs.smallestModelPoints_ = c.smallestModelPoints;
    blobs.overlapFrames_ = std::move(c.overlapFrames);
  }
};

std::string saveTrackerCheckpoint(const ICPTracker& tracker, const TrackerCheckpoint& at) {
  Writer out;
  // The payload's length is known only at the end, so zeros hold the header's place.
  out.bytes().append(kHeaderSize, '\0');
  out.putText(at.fingerprint);
  out.put<std::int32_t>(at.frameNumber);
  out.put<std::int32_t>(at.framesTracked);
  // The models by name: a track's model index means nothing with another model list.
  out.put<std::uint64_t>(tracker.models().size());
  for (const Model& model : tracker.models()) out.putText(model.name);
  TrackerStateAccess::put(out, tracker);
  // Live tracks first, then retired ones: the file does not mark which list is which.
  for (const std::vector<Track*>* list : {&tracker.tracks, &tracker.deadTracks}) {
    out.put<std::uint64_t>(list->size());
    for (const Track* track : *list) putTrack(out, *track);
  }

  std::string& bytes = out.bytes();
  const std::uint64_t length = bytes.size() - kHeaderSize;
  // Taken after the last payload write and not used once the checksum is appended, since appending
  // may move the string's storage.
  char* header = bytes.data();
  std::memcpy(header, kMagic, sizeof kMagic);
  std::memcpy(header + sizeof kMagic, &kVersion, sizeof kVersion);
  // The fields lie at offsets 8 (version), 12 (byte order) and 16 (length), in the order payloadOf
  // reads them.
  std::memcpy(header + sizeof kMagic + 4, &kByteOrderMark, sizeof kByteOrderMark);
  std::memcpy(header + sizeof kMagic + 8, &length, sizeof length);
  const QByteArray checksum = checksumOf(bytes.data() + kHeaderSize, length);
  bytes.append(checksum.constData(), static_cast<std::size_t>(checksum.size()));
  // bytes is a reference, so without the move the whole string would be copied.
  return std::move(bytes);
}

bool readCheckpointFacts(const std::string& bytes, TrackerCheckpoint* at, QString* why) {
  const char* payload = nullptr;
  std::size_t size = 0;
  std::uint32_t version = 0;
  // Hashes the whole payload although only its first values are needed, so the cost grows with the
  // file.
  if (!payloadOf(bytes, &payload, &size, &version, why)) return false;
  Reader in(payload, size);
  if (getFacts(in, at)) return true;
  *why = QStringLiteral("its contents are incomplete");
  return false;
}

bool restoreTrackerCheckpoint(const std::string& bytes, ICPTracker* tracker, TrackerCheckpoint* at,
                              QString* why) {
  const char* payload = nullptr;
  std::size_t size = 0;
  std::uint32_t version = 0;
  if (!payloadOf(bytes, &payload, &size, &version, why)) return false;
  Reader in(payload, size);
  const auto incomplete = [why] {
    *why = QStringLiteral("its contents are incomplete");
    return false;
  };
  // Fills *at before the models are compared, so it may hold the file's facts even when the result
  // is false.
  if (!getFacts(in, at)) return incomplete();

  std::uint64_t modelCount = 0;
  // Each name takes at least 8 bytes for its size, so a count above the payload's size must be
  // wrong; refusing it keeps the vector below from growing to a damaged number.
  if (!in.get(&modelCount) || modelCount > size) return incomplete();
  std::vector<QString> names(modelCount);
  for (QString& name : names)
    if (!in.getText(&name)) return incomplete();
  const std::vector<Model>& models = tracker->models();
  // The order counts as well as the names: A, B against B, A is refused, because index 0 would
  // then mean another model.
  bool sameModels = names.size() == models.size();
  for (std::size_t i = 0; sameModels && i < names.size(); ++i)
    sameModels = names[i] == models[i].name;
  if (!sameModels) {
    *why = QStringLiteral("it was saved with other models than the model folder gives now");
    return false;
  }

  TrackerStateAccess::Counters counters;
  TrackList live, dead;
  const int count = static_cast<int>(models.size());
  // Bytes left over are refused too: the checksum shows that they are unchanged, not that they
  // were read with the right layout.
  if (!TrackerStateAccess::get(in, &counters) || !getTracks(in, &live, count, version) ||
      !getTracks(in, &dead, count, version) || !in.atEnd())
    return incomplete();

  // Only now, with everything read, is the tracker changed.
  TrackerStateAccess::apply(std::move(counters), tracker);
  // The tracker's lists own their tracks through plain pointers, so the old ones are deleted
  // before the lists are cleared, and release() keeps the local lists from freeing the new ones on
  // return.
  for (Track* track : tracker->tracks) delete track;
  for (Track* track : tracker->deadTracks) delete track;
  tracker->tracks.clear();
  tracker->deadTracks.clear();
  for (auto& track : live) tracker->tracks.push_back(track.release());
  for (auto& track : dead) tracker->deadTracks.push_back(track.release());
  return true;
}
