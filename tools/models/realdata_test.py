#!/usr/bin/python3
"""Checks realdata.py's corrected texts on a small manifest of its own (no real data needed; CI runs
no Python, run by hand: python3 tools/models/realdata_test.py)."""
import csv
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realdata  # noqa: E402


class CorrectedTextsTest(unittest.TestCase):
    def write_manifest(self, root, rows):
        os.makedirs(os.path.join(root, "train-ocr"))
        with open(os.path.join(root, "train-ocr", "manifest.csv"), "w", newline="") as f:
            wr = csv.writer(f)
            wr.writerow(["file", "plate_text", "x", "y", "w", "h"])
            wr.writerows([name, text, 0, 0, 10, 5] for name, text in rows)

    def test_wrong_texts_are_read_corrected_and_others_as_they_stand(self):
        cases = [
            # crop, text in the manifest, text read
            ("crops/023.png", "O050OO58", "O050OO48"),  # corrected
            ("crops/163.png", "E922YY90", "Y922YY90"),  # corrected
            ("crops/055.png", "X545XX55", "X555XX55"),  # corrected, in the final test fold
            ("crops/023.png", "O050OO48", "O050OO48"),  # already right in the manifest
            ("crops/163.png", "A111AA11", "A111AA11"),  # another text than the wrong one: kept
            ("crops/000.png", "H002EX71", "H002EX71"),  # no correction
        ]
        for name, text, read in cases:
            with self.subTest(crop=name, text=text), tempfile.TemporaryDirectory() as root:
                self.write_manifest(root, [(name, text)])
                self.assertEqual([r["plate_text"] for r in realdata.ocr_rows(root)], [read])
                self.assertEqual(realdata.plate_texts(root), {realdata.photo_id(name): read})

    def test_training_crops_still_leave_the_final_fold_out(self):
        with tempfile.TemporaryDirectory() as root:
            self.write_manifest(root, [("crops/023.png", "O050OO58"), ("crops/055.png", "X545XX55")])
            self.assertTrue(realdata.is_final(realdata.DETECT_FOLDER, "crops/055.png"))
            self.assertEqual([(r["file"], r["plate_text"]) for r in realdata.ocr_crop_rows(root)],
                             [("crops/023.png", "O050OO48")])


if __name__ == "__main__":
    unittest.main()
