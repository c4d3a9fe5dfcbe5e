#pragma once

#include <Eigen/Core>

#include "Track.h"

// The two identity rules that read a track's recent motion.

// The pose a live track's registration starts from: its latest pose, or with predictMotion that
// pose moved along the track's recent motion (damped, and capped at the search distance).
Eigen::Matrix4f registrationStart(const Track& track, bool predictMotion, double searchDistance);

// The head-and-tail rule: turns the latest pose by half a turn about the model centre when the
// track moves steadily (above half a lattice step of the analysis resolution per frame) and that
// pose heads against its direction of travel. Returns whether it turned; never turns when the
// rule is off.
bool turnHeadingToTravel(Track& track, bool fixHeadTail, int resolution);

// The pose turned by half a turn about the model centre (the template's origin): the position
// stays, the heading reverses.
Eigen::Matrix4f halfTurned(const Eigen::Matrix4f& pose);
