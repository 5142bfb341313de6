# The plate detector's training stages: one list, read by make_all.sh (the shipped networks) and by
# kfold_real.sh (the same stages on each fold's photos). Sourced, then
#
#   detector_stages PART
#
# calls the caller's own "stage NAME FROM options..." once per stage of PART, in order: train the
# stage NAME from the weights of stage FROM (none when FROM is "-"; channels cut or added as
# --widths/--head say). PART is "shared" (det1 to det3, which every configuration starts from),
# "small", "full", "micro" or "nano". The options are the recipe alone; the caller adds which real
# photos (--real), the threads and workers, and the folders. $plates names the rendered plates
# (make_plates.py --count 2400 --seed 1) and $py the Python that runs the tools.
# detector_shipped_stage[PART] is the stage whose network a configuration ships
# (data/models/plate_detector_PART.onnx; detector_shipped_network DIR PART gives its file, with the
# boxes of detector_box_heights[PART]), detector_calibration[PART] the options of calibrate_int8.py
# that give it its 8-bit ranges, detector_data_config PART the data configuration it belongs to.
# train_stage DIR NAME FROM options... runs the caller's "${trainer[@]}" (train_detector.py with its
# photos and threads) for one stage in DIR/NAME.

declare -A detector_shipped_stage=([small]=small3 [full]=full3 [micro]=micro3 [nano]=nano3)

# Full's boxes sit tighter on the plate's height than small's (past the labelled top by a median 7 %
# of the height against 12 %, at the bottom 0 % against 3 %), and the symbol networks read some of
# its plates wrong from them that they read from small's. Its shipped network's boxes are grown at
# top and bottom by this share of their height (box_heights.py). Chosen on the k-fold with a trial
# build that grew the boxes in the engine (shares 0.06 to 0.12: the check draw of the phone photos'
# camera frames 449 -> 456-463 of 492, the other k-fold sets within a draw's width); small's own
# boxes lose phone photos so grown and are left as trained.
declare -A detector_box_heights=([full]=0.06)

# Each range is clipped at a high percentile of its magnitudes. The small plate detector keeps its
# last convolution in float (all in 8 bits it read 5 synthetic plates fewer whole through the
# engine). At 512 x 288 it also needed three more in float (the first of the stride-8 head and the
# two that read the last stride-16 features) to find the camera frames' small plates; at 576 x 320
# those three in float lost the phone photos' camera frames instead (k-fold, 8 bits: 218 of 246
# with them, 221 without), and the three convolutions fewer in float pay for the larger input's
# time. The full plate detector at 99.999 %: however calibrated (99.9 to 100 %, first or last
# convolution in float) it reads 3 or more of the phone photos fewer than float (87 of 101 at best,
# float 90: photos it learnt from), and every set at least as well as the 8-bit detector it
# replaced. Micro and nano keep their first and last (micro all in 8 bits: 6 fewer there; nano: 5
# fewer).
declare -A detector_calibration=(
  [small]="--percentile 99.99 --float-convs last"
  [full]="--percentile 99.999"
  [micro]="--percentile 99.99 --float-convs first,last"
  [nano]="--percentile 99.99 --float-convs first,last"
)

detector_data_config() {
  case $1 in
  full) echo data/zorvikdataconfig.json ;;
  *) echo "data/zorvikdataconfig$1.json" ;;
  esac
}

# The network PART ships from the stages in DIR: its last stage's, or for a part with
# detector_box_heights a copy with its boxes grown (DIR/STAGE/heights/, written when missing or
# older than the stage's network).
detector_shipped_network() {
  local dir=$1 part=$2
  local net=$dir/${detector_shipped_stage[$part]}/plate_detector_$part.onnx
  local share=${detector_box_heights[$part]:-}
  if [[ -z $share ]]; then
    echo "$net"
    return
  fi
  local grown
  grown=$(dirname "$net")/heights/$(basename "$net")
  if [[ ! -f $grown || $grown -ot $net ]]; then
    mkdir -p "$(dirname "$grown")"
    "$py" tools/models/box_heights.py --model "$net" --share "$share" --out "$grown" >&2
  fi
  echo "$grown"
}

train_stage() {
  local dir=$1 name=$2 from=$3
  shift 3
  local resume=()
  if [[ $from != - ]]; then resume=(--resume "$dir/$from/detector.pt"); fi
  "${trainer[@]}" "${resume[@]}" --work "$dir/$name" --out "$dir/$name" "$@"
}

detector_stages() {
  local part=$1
  # every stage learns in batches of 12 frames
  _detector_stage() { stage "$@" --batch 12; }
  local p=(--plates "$plates")
  # The last stages of "small" and "full" also see real photos scaled into 1920 x 1080 camera
  # frames, their plates 90-200 pixels wide as a roadside camera films them (a share of the
  # frames, the rest keeps the photos' own sizes; the share was set once, not tuned on a measure).
  local camera=(--camera-frames 0.3)
  case $part in
  shared)
    # Stage 1: real photos only; stages 2 and 3: rendered plates pasted in, objectness learns box
    # quality.
    _detector_stage det1 - --iters 1600 --objectness one --seed 11
    _detector_stage det2 det1 "${p[@]}" --iters 1500 --lr 2e-3 --seed 12
    _detector_stage det3 det2 "${p[@]}" --iters 1000 --lr 1e-3 --seed 13
    ;;
  # From here on text that is not a plate (watermarks, captions, signs) is drawn onto the frames
  # (--negatives); the last stages learn the square of the box's IoU as objectness, so loose boxes
  # around a plate fall under the engine's threshold.
  small)
    local small=("${p[@]}" --sizes 512x288:5,448x256:1,576x320:1,416x320:1,640x384:1 --export small "${camera[@]}")
    _detector_stage small1 det3 "${small[@]}" --iters 2400 --lr 2e-3 --seed 31 --negatives 0.5
    _detector_stage small2 small1 "${small[@]}" --iters 1500 --lr 1.5e-3 --seed 32 --negatives 0.6 --objectness iou2
    # Small's own input is 576 x 320: at 512 x 288 a plate a roadside camera films 90 pixels wide
    # is 24 pixels in the detector's input, and a third of small's misses on camera frames were
    # plates with no box at all. One more stage teaches small2's weights that size (its BatchNorm
    # statistics stay as small2 left them); the exported network costs 2-3 % more frame time than
    # small2 at 512 x 288 did, its fewer float layers paying for most of the larger input
    # (make_all.sh's calibration). A tenth of its frames that are not camera frames are close-ups
    # of real plates (--close-ups): at 576 x 320 without them it found no plate wider than about
    # 300 of its pixels, and read a third of the held-out synthetic crops it read at 512 x 288.
    local small576=("${p[@]}" --sizes 576x320:5,512x288:1,448x256:1,640x352:1,640x384:1 --export small
                    "${camera[@]}")
    _detector_stage small3 small2 "${small576[@]}" --iters 1500 --lr 1.5e-3 --seed 33 --negatives 0.6 \
      --objectness iou2 --freeze-bn --close-ups 0.1
    ;;
  full)
    local full=("${p[@]}" --widths 24,32,64,96,128 --head 48
                --sizes 640x384:5,576x320:1,704x416:1,512x384:1,512x288:1 --export full "${camera[@]}")
    _detector_stage full1 det3 "${full[@]}" --iters 2000 --lr 2e-3 --seed 41 --negatives 0.5
    _detector_stage full2 full1 "${full[@]}" --iters 1200 --lr 1.5e-3 --seed 42 --negatives 0.6 --objectness iou2
    # Full's input had the same blind spot for wide plates as small's (synthetic crops 37 of
    # 321): one more stage with small3's close-ups, at full's own sizes.
    _detector_stage full3 full2 "${full[@]}" --iters 1200 --lr 1.5e-3 --seed 43 --negatives 0.6 --objectness iou2 \
      --freeze-bn --close-ups 0.1
    ;;
  micro)
    local micro=("${p[@]}" --widths 12,16,32,48,64 --head 24 --sizes 416x224:5,384x224:1,448x256:1,352x192:1
                 --export micro)
    _detector_stage micro1 small1 "${micro[@]}" --iters 2400 --lr 3e-3 --seed 51 --negatives 0.5
    _detector_stage micro2 micro1 "${micro[@]}" --iters 1500 --lr 1.5e-3 --seed 52 --negatives 0.6 --objectness iou2
    _detector_stage micro3 micro2 "${micro[@]}" --iters 1200 --lr 1e-3 --seed 53 --negatives 0.6 --objectness iou2
    ;;
  nano)
    local nano=("${p[@]}" --widths 8,12,24,32,48 --head 16 --sizes 320x192:5,288x160:1,352x192:1,320x224:1
                --export nano)
    _detector_stage nano1 small1 "${nano[@]}" --iters 2400 --lr 3e-3 --seed 61 --negatives 0.5
    _detector_stage nano2 nano1 "${nano[@]}" --iters 3000 --lr 2e-3 --seed 62 --negatives 0.5
    _detector_stage nano3 nano2 "${nano[@]}" --iters 1500 --lr 1.5e-3 --seed 63 --negatives 0.6 --objectness iou2
    ;;
  *)
    echo "detector_stages: no configuration \"$part\"" >&2
    return 1
    ;;
  esac
}
