#!/usr/bin/env bash
# The kavro program's resident memory through a whole-display recording, driven as a user
# drives it, on an Xvfb display of its own per size with openbox, a session bus, a tray host
# (trayer), a sound server of its own (pulseaudio: a silent output and a 440 Hz tone as the
# microphone) and a moving picture (record_bench --animate) over part of the display:
#   1. the program started with a home of its own; 6 s later: idle;
#   2. Ctrl+Shift+R (xdotool key), the selection overlay up for 1 s: overlay;
#   3. a click on the bare desktop (the whole display chosen), the toolbar up: chosen;
#   4. the toolbar's button clicked (the kernel's peak is reset first, /proc/PID/clear_refs 5),
#      the raw movie's first bytes on disk after the 3 s countdown: recording;
#   5. SECONDS (15) of recording: peak while recording (VmHWM since the click, countdown
#      included); then the button again;
#   6. the player up for 2 s: player (and the peak since the click, the player's opening
#      included); closed (Alt+F4 through openbox) and 10 s later: after.
#      With --export, the player's save button instead, Return in the save dialog (an MP4 in
#      Downloads, high quality), and the peak from the click until the player has closed
#      itself at the export's end: export; 10 s later: after.
# The raw movie's frames, length and distinct frames a second (frames in which the picture
# moved) come from ffprobe and ffmpeg. With --peer, `record_bench --whole WxH --quiet-server`
# follows for the same size in the same run: the recording library alone, beside ffmpeg.
#
#   bench/recording/program_record_memory.sh [--sizes 3840x2160,1920x1080] [--seconds 15]
#       [--recordings 1] [--program build/bin/kavro] [--peer] [--export] [--smaps DIR]
#
# --recordings N repeats steps 2 to 6 N times in the same program, as a user records again:
# what one recording leaves behind shows in the next one's figures.
#
# --smaps keeps /proc/PID/smaps at each step in DIR (WxH.idle.smaps, .overlay, .chosen,
# .recording, .end, .player, .after), to tell what a step added, mapping by mapping.
set -euo pipefail
cd "$(dirname "$0")/../.."

sizes=3840x2160,1920x1080
seconds=15
recordings=1
program=${KAVRO_BUILD_DIR:-build}/bin/kavro
bench=${KAVRO_BUILD_DIR:-build}/bench/record_bench
peer=0
export_movie=0
smaps=""
while (($#)); do
  case $1 in
    --sizes) sizes=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --recordings) recordings=${2:?}; shift 2 ;;
    --program) program=${2:?}; shift 2 ;;
    --peer) peer=1; shift ;;
    --export) export_movie=1; shift ;;
    --smaps) smaps=${2:?}; mkdir -p "$smaps"; shift 2 ;;
    *) echo "program_record_memory: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ -x $program ]] || { echo "program_record_memory: no program at $program (bash scripts/build)" >&2; exit 1; }
[[ -x $bench ]] || { echo "program_record_memory: no $bench for the moving picture (bash scripts/build)" >&2; exit 1; }

pids=()
work=""
# Everything a size started; run in the subshell of that size, so nothing of it outlives it.
stop_all() {
  # Ours only, by the ids we started them with, last started first.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
  pids=()
  [[ -n $work ]] && rm -rf "$work"
  work=""
}

# Field of /proc/PID/status in KiB (VmRSS, VmHWM, RssShmem...).
status_kib() {
  local key value _
  while read -r key value _; do
    [[ $key == "$2:" ]] && { echo "$value"; return; }
  done <"/proc/$1/status"
  echo 0
}
mib() { echo $(( ($1 + 512) / 1024 )); }
load() { cut -d' ' -f1 /proc/loadavg; }

# Waits up to $1 seconds for the command to succeed.
wait_for() {
  local limit=$1 start=$SECONDS
  shift
  until "$@"; do
    ((SECONDS - start < limit)) || return 1
    sleep 0.05
  done
}

# "X Y" of the program's first visible window of the size $1 x $2; fails when there is none.
window_of_size() {
  local id X Y WIDTH HEIGHT SCREEN WINDOW
  for id in $(xdotool search --onlyvisible --class kavro 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    if [[ ${WIDTH:-} == "$1" && ${HEIGHT:-} == "$2" ]]; then
      found="$X $Y $id"
      return 0
    fi
  done
  return 1
}

click_at() {
  xdotool mousemove "$1" "$2"
  sleep 0.15
  xdotool click 1
}

keep_smaps() { [[ -z $smaps ]] || cp "/proc/$kavro/smaps" "$smaps/$size.$1${step_suffix:-}.smaps"; }

# Frames, seconds and frames in which the moving picture moved, of the movie $1; the picture
# fills the top left $2 x $3 pixels.
movie_motion() {
  local frames duration moved
  read -r frames duration < <(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames:format=duration -of default=nw=1:nk=1 "$1" 2>"$work/ffprobe.log" |
    paste -sd' ') || true
  moved=$(ffmpeg -v error -i "$1" -vf "crop=$2:$3:0:0,scale=160:90,format=gray" -vsync passthrough \
    -f rawvideo - | python3 -c '
import sys
size = 160 * 90
data = sys.stdin.buffer.read()
moved, prev = 0, None
for f in range(len(data) // size):
    frame = data[f * size:(f + 1) * size]
    if prev is None or sum(abs(a - b) > 40 for a, b in zip(frame, prev)) > 20:
        moved += 1
    prev = frame
print(moved)')
  echo "$frames $duration $moved"
}

run_size() {
  size=$1
  local w=${size%x*} h=${size#*x}
  work=$(mktemp -d /tmp/kavro-record-memory.XXXXXX)
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp +extension Composite +extension RANDR \
    3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  wait_for 10 test -s "$work/display" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'
  xsetroot -solid '#3a6ea5'

  dbus-daemon --session --nofork --print-address=1 >"$work/bus" 2>/dev/null &
  pids+=($!)
  wait_for 10 test -s "$work/bus"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")

  mkdir -p "$work/pulse"
  cat >"$work/pulse/server.pa" <<EOF
load-module module-null-sink sink_name=silence
load-module module-sine-source source_name=tone frequency=440
set-default-source tone
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
EOF
  env -u DISPLAY HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" PULSE_RUNTIME_PATH="$work/pulse/runtime" \
    pulseaudio -n -F "$work/pulse/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --log-target=stderr --log-level=error 2>"$work/pulse.log" &
  pids+=($!)
  wait_for 20 test -S "$work/pulse/native" || { echo "pulseaudio made no socket" >&2; return 1; }
  export PULSE_SERVER="unix:$work/pulse/native"

  trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
  pids+=($!)
  wait_for 10 sh -c 'xdotool search --class trayer >/dev/null 2>&1'
  # The moving picture: a band crossing a third of the display's width, at its top left.
  local aw=$((w / 3)) ah=$((h / 3))
  "$bench" --animate "${aw}x${ah}" >"$work/animation.log" 2>&1 &
  pids+=($!)
  wait_for 20 grep -q shown "$work/animation.log"

  local home=$work/home
  mkdir -p "$home/.config/Kavro" "$home/Downloads" "$home/run"
  chmod 700 "$home/run"
  echo '{"savetype": 1}' >"$home/.config/Kavro/defaults.json"
  env -u QT_QPA_PLATFORM HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" "$program" >"$work/kavro.log" 2>&1 &
  kavro=$!
  pids+=($kavro)
  wait_for 20 sh -c 'xdotool search --class kavro >/dev/null 2>&1' || { echo "no window of the program" >&2; return 1; }
  sleep 6
  local idle=$(status_kib $kavro VmRSS)
  keep_smaps idle
  local round
  for ((round = 1; round <= recordings; round++)); do
    record_once "$size" "$round" || return 1
  done
}

# Steps 2 to 6 once; the figures line says which recording of the program's it was.
record_once() {
  local size=$1 round=$2
  local w=${size%x*} h=${size#*x} aw=$((${size%x*} / 3)) ah=$((${size#*x} / 3))
  local tag=$size
  ((recordings > 1)) && tag="$size recording $round/$recordings"
  ((round > 1)) && step_suffix=".$round" || step_suffix=""
  local found=""
  for _ in 1 2 3; do
    xdotool key ctrl+shift+r
    wait_for 15 window_of_size "$w" "$h" && break
  done
  [[ -n $found ]] || { echo "no overlay" >&2; cat "$work/kavro.log" >&2; return 1; }
  sleep 1
  local overlay=$(status_kib $kavro VmRSS)
  keep_smaps overlay

  # The bare desktop, away from the picture and the tray: the whole display.
  click_at $((w * 3 / 4)) $((h * 3 / 4))
  found=""
  wait_for 10 window_of_size 210 46 || { echo "no toolbar" >&2; return 1; }
  local tx ty
  read -r tx ty _ <<<"$found"
  sleep 0.5
  local chosen=$(status_kib $kavro VmRSS)
  keep_smaps chosen

  local record=$home/.local/share/Kavro/Record
  local before
  before=$(find "$record" -type f 2>/dev/null | sort | tr '\n' ' ')
  echo 5 >"/proc/$kavro/clear_refs"  # the kernel's peak from here on
  click_at $((tx + 162)) $((ty + 23))
  # A movie of this recording's own: one an earlier recording left does not count.
  new_movie() {
    local f
    while read -r f; do
      [[ " $before " == *" $f "* ]] || { echo "$f"; return 0; }
    done < <(find "$record" -type f -size +0 2>/dev/null | sort)
    return 1
  }
  wait_for 20 new_movie >/dev/null || { echo "the recording never began" >&2; return 1; }
  local recording=$(status_kib $kavro VmRSS)
  keep_smaps recording
  sleep "$seconds"
  local late=$(status_kib $kavro VmRSS)
  local peak=$(status_kib $kavro VmHWM)
  keep_smaps end
  ls -la "$record" >"$work/record.list"
  found=""
  wait_for 5 window_of_size 210 46 || { echo "no toolbar to finish with" >&2; return 1; }
  read -r tx ty _ <<<"$found"
  click_at $((tx + 162)) $((ty + 23))
  found=""
  wait_for 30 window_of_size 640 524 || { echo "no player" >&2; return 1; }
  local player_id px py
  read -r px py player_id <<<"$found"
  sleep 2
  local player=$(status_kib $kavro VmRSS)
  local peak_player=$(status_kib $kavro VmHWM)
  keep_smaps player
  local movie
  movie=$(new_movie) || movie=""
  local frames duration moved
  read -r frames duration moved < <(movie_motion "$movie" "$aw" "$ah")
  [[ ${frames:-0} =~ ^[0-9]+$ && $frames -gt 0 ]] || {
    echo "no frames read from '$movie' ($frames $duration $moved); the folder while recording:" >&2
    cat "$work/record.list" "$work/ffprobe.log" >&2
    ls -la "$record" >&2
  }

  local closed=yes exported=""
  if ((export_movie)); then
    local saved_before
    saved_before=$(ls "$home/Downloads" | tr '\n' ' ')
    local shown dialog=""
    shown=$(xdotool search --onlyvisible --class kavro 2>/dev/null | tr '\n' ' ')
    echo 5 >"/proc/$kavro/clear_refs"
    click_at $((px + 614)) $((py + 484))  # the save button, right of the play head's time
    # The save dialog: the program's new window titled 保存 (not the button's tool tip).
    new_window() {
      local id
      for id in $(xdotool search --onlyvisible --class kavro 2>/dev/null); do
        [[ " $shown " != *" $id "* && $(xdotool getwindowname "$id" 2>/dev/null) == "保存" ]] &&
          { dialog=$id; return 0; }
      done
      return 1
    }
    wait_for 20 new_window || { echo "no save dialog" >&2; return 1; }
    sleep 0.5
    xdotool windowactivate --sync "$dialog" 2>/dev/null || true
    xdotool key Return
    # The file under its name (written whole, then renamed), then the player gone for good: it
    # is briefly unlisted as the sheet comes up.
    exported_file() {
      local f
      for f in "$home/Downloads"/*.mp4; do
        [[ -f $f && " $saved_before " != *" ${f##*/} "* ]] && { exported=$f; return 0; }
      done
      return 1
    }
    player_gone() {
      local i
      for i in 1 2 3; do
        xdotool search --onlyvisible --class kavro 2>/dev/null | grep -qx "$player_id" && return 1
        sleep 0.1
      done
      return 0
    }
    wait_for 300 exported_file || true
    wait_for 10 player_gone || closed=no
    local export_peak=$(status_kib $kavro VmHWM)
  else
    xdotool windowactivate --sync "$player_id" 2>/dev/null || true
    xdotool key alt+F4
    wait_for 10 sh -c "! xdotool search --onlyvisible --class kavro 2>/dev/null | grep -qx '$player_id'" || closed=no
  fi
  sleep 10
  local after=$(status_kib $kavro VmRSS)
  keep_smaps after

  printf '%s kavro: VmRSS idle %d MiB, overlay %d, chosen %d, recording starts %d, after %d s %d; ' \
    "$tag" "$(mib $idle)" "$(mib $overlay)" "$(mib $chosen)" "$(mib $recording)" "$seconds" "$(mib $late)"
  printf 'peak while recording %d MiB; player %d (peak since the recording %d), closed%s 10 s %d (load %s)\n' \
    "$(mib $peak)" "$(mib $player)" "$(mib $peak_player)" "$([[ $closed == yes ]] && echo "" || echo " (NOT closed)")" \
    "$(mib $after)" "$(load)"
  awk -v f="$frames" -v d="$duration" -v m="$moved" -v s="$tag" \
    'BEGIN { printf "%s kavro: movie %d frames in %.2f s, %.1f fps, %.1f distinct fps\n", s, f, d, (d > 0 ? f / d : 0), (d > 0 ? m / d : 0) }'
  if ((export_movie)); then
    printf '%s kavro: export from the player: peak %d MiB; %s\n' "$tag" "$(mib $export_peak)" \
      "$([[ -n $exported ]] && ffprobe -v error -count_frames -select_streams v:0 \
        -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$exported" | sed 's/^/MP4 /;s/$/ (width,height,frames)/' ||
        echo "NO FILE")"
  fi
  grep -iE "warn|error|critical" "$work/kavro.log" | head -5 || true

}

echo "program_record_memory: $program, ${seconds} s whole-display recordings, $(nproc) cores, load $(load)"
IFS=, read -ra all <<<"$sizes"
for s in "${all[@]}"; do
  (
    trap stop_all EXIT
    run_size "$s"
  ) || echo "$s kavro: no figures (see above)"
  if ((peer)); then
    echo "$s record_bench --whole $s --quiet-server (load $(load)):"
    "$bench" --whole "$s" --quiet-server | grep -E "whole display, ZRRecordAgent|its memory" || true
  fi
done
