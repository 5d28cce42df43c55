#!/usr/bin/env bash
# Apply in the real window under an X server: type 2 and 4 into the boxes,
# press Apply on the start-up picture, and check the title changes the X
# server received while it ran and the result file, which must equal what
# destreak-cli gives for the same picture.
# With THREAD_LIMIT, the window runs as an ordinary user of its own allowed
# that many tasks in all (RLIMIT_NPROC): enough for Qt's own threads, none
# for Apply's worker, so Apply takes the GUI thread and must give the same
# captions and the same file.
# Usage: apply_xvfb_test.sh DESTREAK DESTREAK_CLI TITLE_RECORDER STARTUP_BMP [THREAD_LIMIT]
set -euo pipefail
destreak=$1 cli=$2 recorder=$3 startup=$4 limit=${5:-}
launch=()
if [ -n "$limit" ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: needs root to run the window as another user"; exit 77; }
  uid=$((50000 + $$ % 10000))
  launch=(prlimit "--nproc=$limit:$limit" setpriv "--reuid=$uid" "--regid=$uid" --clear-groups)
fi
: "${DISPLAY:?needs an X display (tools/with-xvfb)}"
export QT_QPA_PLATFORM=xcb

work=$(mktemp -d)
app_pid="" recorder_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$recorder_pid" ] && kill "$recorder_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- titles:" >&2; cat "$work/titles.txt" >&2 || true; exit 1; }

cd "$work"
mkdir app cli
[ -z "$limit" ] || chmod 777 "$work" app
"$recorder" >titles.txt 2>recorder.err &
recorder_pid=$!
for _ in $(seq 100); do grep -q ready recorder.err && break; sleep 0.05; done
grep -q ready recorder.err || fail "title recorder did not start: $(cat recorder.err)"

(cd app && exec "${launch[@]}" "$destreak") &
app_pid=$!
win=$(xdotool search --sync --onlyvisible --name '^Destreak ' | head -1)
[ -n "$win" ] || fail "no main window"
title=$(xprop -id "$win" -notype _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p')
[ -n "$title" ] || fail "no title"

# No window manager: give the window the keyboard focus ourselves, then let
# Qt activate it. The focus starts on Apply; the tab order is Apply, Load,
# X, Y; an entry box selects its text when Tab brings the focus to it.
xdotool windowfocus --sync "$win"
sleep 0.5
xdotool key --delay 50 Tab Tab 2 Tab 4 Tab
sleep 0.2
xdotool key Return

for _ in $(seq 400); do
  [ -f app/o2_4.bmp ] && [ "$(xprop -id "$win" -notype _NET_WM_NAME)" = "_NET_WM_NAME = \"$title\"" ] && break
  sleep 0.05
done
[ -f app/o2_4.bmp ] || fail "o2_4.bmp was not written in the current directory"
sleep 0.2

# The titles the window set once it had its title text, as the server
# received them: progress texts in order, then the title text again.
hex=$(printf '0x%x' "$win")
awk -F'\t' -v w="$hex" -v t="$title" '$1 == w && $2 == t { on = 1 } $1 == w && on { print $2 }' \
  titles.txt >mine.txt
check_titles() {
  local phase=0 last=-1 progress=0 final=""
  while IFS= read -r t; do
    final=$t
    case "$t" in
      "Quantization "*%) p=${t#Quantization }; p=${p%\%}
        [ "$phase" -le 1 ] || fail "Quantization after Computing: $t"
        [ "$phase" -eq 1 ] || { phase=1; last=-1; }
        [ "$p" -gt "$last" ] || fail "out of order: $t"; last=$p; progress=$((progress + 1)) ;;
      "Computing "*%) p=${t#Computing }; p=${p%\%}
        [ "$phase" -eq 2 ] || { phase=2; last=-1; }
        [ "$p" -gt "$last" ] || fail "out of order: $t"; last=$p; progress=$((progress + 1)) ;;
      "$title") [ "$phase" -eq 0 ] || phase=3 ;;
      *) fail "unexpected title: $t" ;;
    esac
  done <mine.txt
  [ "$progress" -ge 1 ] || fail "no progress caption reached the X server"
  [ "$final" = "$title" ] || fail "the title text did not come back: $final"
  echo "progress captions seen: $progress"
}
check_titles
grep -qx 'Quantization 0%' mine.txt || fail "first caption missing"
# W = 720 and d = 2: the last column visited, 717, shows R(99.58) = 100.
[ "$(grep -v -x -F "$title" mine.txt | tail -1)" = 'Computing 100%' ] || fail "last caption missing"

cp "$startup" cli/startup.bmp
out=$("$cli" 2 4 cli/startup.bmp)
[ "$out" = "$work/cli/startupo2_4.bmp" ] || fail "destreak-cli printed '$out'"
cmp app/o2_4.bmp cli/startupo2_4.bmp || fail "the window's result differs from destreak-cli's"
echo "PASS"
