#pragma once
// Plate boxes the detector is unsure of: how the camera's detection threshold (its setting
// detectConfThresh) and the boxes scored under it meet.
//
// A box scored over the camera's threshold is a sure box: it is read and reported as ever. The
// small plate detector scores plates only 90-200 pixels wide in a 1920x1080 frame low, often
// under the camera's default threshold of 0.25, so they were never read. The detector therefore
// runs with a floor under the camera's threshold (kUnsureBoxFloor), and a box scored between the
// floor and the threshold (an unsure box) is read too, but reported only when its reading is
// sure: a template's with every place known, read with a confidence of kUnsureBoxConfidence or
// more. A box that is no plate reads as nothing a template holds, or unsurely, and an unsure box
// whose first reading is that unsure is not read again from its other cuts (readsAgain). An
// unsure box lying over a sure one (kSamePlaceShare of the smaller box) is the same plate boxed
// again, and is not read at all. Other objects (vehicles) keep the camera's threshold.
#include <vector>

#include "engine/exports/zorvik.h"
#include "engine/reading/recognition_stages.h"

namespace zorvik {

// The lowest detection score of a plate box that is read. On the k-fold of real photos scaled
// into camera frames (small configuration), lowering the threshold from 0.25 to 0.15 and 0.1 read
// 10 and 12 more of 201 plates exactly. The small detector at its 576 x 320 input scores several
// camera frames' plates 90-120 pixels wide only 0.05-0.1 (the boxes in place, the plates read
// right and surely from them): a floor of 0.05 read 6 more of the 1341 camera-frame plates of the
// k-fold and 51-56 more of the 1600 held-out synthetic crops, none fewer (0.07: half of that;
// 0.03: 2 more on the k-fold, the rest on rendered plates).
inline constexpr float kUnsureBoxFloor = 0.05f;
// The confidence an unsure box's reading needs to be reported. On the k-fold, unsure boxes
// meeting no plate that read as a template's did so under 0.56; plates read from unsure boxes
// mostly with over 0.7.
inline constexpr float kUnsureBoxConfidence = 0.6f;
// The confidence an unsure box's reading needs for the box to be read again from its other cuts
// (the straight cut, the widened box, the box around its symbols: recut.h). The boxes scored from
// 0.05 to 0.1 are mostly no plate, and read again as the sure ones are they made a camera frame of
// the phone photos take a quarter longer (one core: 10.0 -> 12.6 ms a frame; so gated, 10.4-10.7
// -> 11.1-11.2 ms). The k-fold sets and the synthetic crops read as with every box read again, but
// full's phone photos with every country's templates on (one plate fewer).
inline constexpr float kUnsureReadAgainConfidence = 0.3f;
// The share of the smaller of two boxes that their overlap must exceed for them to be one place.
inline constexpr double kSamePlaceShare = 0.5;

// The plate detector's threshold for the camera's `cameraThreshold`: the floor, or the camera's
// threshold when it is lower.
float detectorThreshold(float cameraThreshold);

// Whether a box scored `score` is sure under the camera's threshold.
bool isSureBox(float score, float cameraThreshold);

// Whether the plate read from `box`, its reading so far `reading`, is read again from other cuts of
// the box: a sure box's always, an unsure box's when its reading reaches
// kUnsureReadAgainConfidence.
bool readsAgain(const PlateDetection& box, const PlateResult& reading, float cameraThreshold);

// Leaves out of `boxes` (one image's plate boxes) every unsure box lying over a sure one.
void dropUnsureBoxesOverSure(std::vector<PlateDetection>& boxes, float cameraThreshold);

// Clears the readings of the plates (entry k read from `boxes[k]`) read from an unsure box whose
// reading is not sure (see above): such a plate is not reported. Of two unsure boxes at one place
// (kSamePlaceShare) that both read surely, one is cleared too: one plate boxed twice (K519YX197
// read from one box, K5199X197 from the other) is reported once, from the box whose reading holds
// more symbols (the other cut some off), else from the higher-scored box. The readings'
// confidences chose worse (the held-out synthetic crops read 4 fewer by them, 2 more so).
void dropUnsureReadings(std::vector<PlateResult>& plates, const std::vector<PlateDetection>& boxes,
                        float cameraThreshold);

}  // namespace zorvik
