#pragma once

#include <Eigen/Core>
#include <optional>
#include <vector>

#include "Model.h"
#include "Track.h"
#include "TrackRegistration.h"

// Bodies that bend: a rigid template laid on a bent body sits off the animal's pixels, so a found
// track may report the centre its own pixels give instead (settings key bodycentre). The template
// still gives the heading and the kind, and the next registration still starts from the
// template's pose, so the same animals are followed with or without it.

// A track's own claim places it only when it holds between these shares of its template's
// points: fewer, and most of the animal went to a neighbour's claim; more, and the claim took in
// a neighbour as well.
constexpr double kFewestOwnClaims = 0.5;
constexpr double kMostOwnClaims = 1.5;

// Where the detections a track claimed for itself put its animal's centre: their centroid less
// the template's own centroid turned by the pose the claim was made with, so that an unbent
// animal gives the template's centre back (a head-heavy body's centroid lies ahead of its
// middle). Detections and template points lie at the corner of the block of resolution x
// resolution pixels they stand for. claimedBefore (as for registerTrack) marks what earlier
// tracks claimed, which is not the track's own. Empty when the claim holds too few or too many
// points to say where the animal is.
std::optional<Eigen::Vector2f> bodyCentre(const PointCloudRGB& detections,
                                          const std::vector<char>& claims,
                                          const std::vector<char>* claimedBefore,
                                          const Model& model, const Eigen::Matrix4f& pose,
                                          int resolution);

// After an update: the body centre of the track's latest pose when the track was found or born
// on it. A lost track holds the template's pose, and so does a found one without a usable claim.
void recordBodyCentre(Track& track, const RegistrationResult& result,
                      const PointCloudRGB& detections, const std::vector<char>* claimedBefore,
                      const std::vector<Model>& models, int resolution);

// Tracks made of copies of the tracker's poses (linked identities) take the body centre of the
// pose each copies: the one of the same frame and the same pose among `from`.
void carryBodyCentres(const std::vector<Track*>& from, const std::vector<Track*>& to);
