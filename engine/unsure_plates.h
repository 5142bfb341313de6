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
// more. A box that is no plate reads as nothing a template holds, or unsurely. An unsure box
// lying over a sure one (kSamePlaceShare of the smaller box) is the same plate boxed again, and
// is not read at all. Other objects (vehicles) keep the camera's threshold.
#include <vector>

#include "engine/recognition_stages.h"
#include "engine/zorvik.h"

namespace zorvik {

// The lowest detection score of a plate box that is read. On the k-fold of real photos scaled
// into camera frames (small configuration), lowering the threshold from 0.25 to 0.15 and 0.1 read
// 10 and 12 more of 201 plates exactly; a floor of 0.05 read one more for a tenth more boxes read.
inline constexpr float kUnsureBoxFloor = 0.1f;
// The confidence an unsure box's reading needs to be reported. On the k-fold, unsure boxes
// meeting no plate that read as a template's did so under 0.56; plates read from unsure boxes
// mostly with over 0.7.
inline constexpr float kUnsureBoxConfidence = 0.6f;
// The share of the smaller of two boxes that their overlap must exceed for them to be one place.
inline constexpr double kSamePlaceShare = 0.5;

// The plate detector's threshold for the camera's `cameraThreshold`: the floor, or the camera's
// threshold when it is lower.
float detectorThreshold(float cameraThreshold);

// Whether a box scored `score` is sure under the camera's threshold.
bool isSureBox(float score, float cameraThreshold);

// Leaves out of `boxes` (one image's plate boxes) every unsure box lying over a sure one.
void dropUnsureBoxesOverSure(std::vector<PlateDetection>& boxes, float cameraThreshold);

// Clears the readings of the plates (entry k read from `boxes[k]`) read from an unsure box whose
// reading is not sure (see above): such a plate is not reported.
void dropUnsureReadings(std::vector<PlateResult>& plates, const std::vector<PlateDetection>& boxes,
                        float cameraThreshold);

}  // namespace zorvik
