#!/usr/bin/env bash
# Builds the program and lets it write the sample AVR firmware into a
# simulated board, unattended, the way a service technician's batch file
# runs it:
#
#   dare -FLASH00 -FILE "<image>" -PROG -END
#
# The board is `boardsim` on a pseudo-terminal; it keeps its flash in a
# file. With a display the window shows the write; without one the program
# runs on Qt's offscreen platform. Afterwards the board's flash is compared
# with the image. Exit status 0 when it holds the image, 1 when not.
#
# Everything the run makes lives in build/run/ (program directory prog/,
# the board's memories board/), so a second run starts from scratch.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh

echo "== building"
cmake -S . -B build -G Ninja > /dev/null
cmake --build build --target dare boardsim -j "$(nproc)"

run=$root/build/run
prog=$run/prog
mem=$run/board
rm -rf "$run"
mkdir -p "$prog" "$mem"

sample=ATmega128_Beispiel.hex
ini_value() {  # the value of a key of the sample boot.ini, without its CR
  sed -n "s/^$1=\([^\r]*\)\r\{0,1\}$/\1/p" samples/boot.ini | head -n 1
}
flash_size=$(ini_value "memsize 1")
block_size=$(ini_value "blocksize 1")
eeprom_size=$(ini_value "eesize 1")

board_pid=""
cleanup() {
  if [ -n "$board_pid" ] && kill -0 "$board_pid" 2> /dev/null; then
    kill "$board_pid" 2> /dev/null || true
    wait "$board_pid" 2> /dev/null || true
  fi
}
trap cleanup EXIT

echo "== starting the simulated board"
build/boardsim --flash "$mem/flash.bin" --eeprom "$mem/eeprom.bin" \
  --flash-size "$flash_size" --block-size "$block_size" --eeprom-size "$eeprom_size" \
  --program-time 0.004 > "$mem/boardsim.out" 2> "$mem/boardsim.log" &
board_pid=$!
pty=""
for _ in $(seq 1 100); do
  pty=$(head -n 1 "$mem/boardsim.out" 2> /dev/null || true)
  [ -n "$pty" ] && break
  kill -0 "$board_pid" 2> /dev/null || break
  sleep 0.1
done
if [ -z "$pty" ]; then
  echo "boardsim did not start:" >&2
  cat "$mem/boardsim.log" >&2
  exit 1
fi
echo "   board on $pty"

# The program directory: the program, its boot.ini naming the board's port
# and the sample as the last target file, the sample firmware.
cp build/dare "$prog/"
cp "samples/firmware/$sample" "$prog/"
[ -f samples/history.txt ] && cp samples/history.txt "$prog/"
sed -e "s|^comport=[^\r]*|comport=$pty|" \
    -e "s|^zielfile=[^\r]*|zielfile=$prog/$sample|" \
    -e "s|^last_type=[^\r]*|last_type=0|" \
    samples/boot.ini > "$prog/boot.ini"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "== writing the board (no display: offscreen)"
  # Nobody can answer a message box here: give up after a minute.
  limit=(timeout 60)
else
  echo "== writing the board (watch the window)"
  limit=()
fi
status=0
"${limit[@]}" "$prog/dare" -FLASH00 -FILE "$prog/$sample" -PROG -END || status=$?

echo "== checking the board's flash"
# The image as the flash must hold it: its bytes from address 0, 0xFF in
# the gaps and up to the end of the flash (the board starts erased).
objcopy -I ihex -O binary --gap-fill 0xff --pad-to "$flash_size" \
  "$prog/$sample" "$run/expected.bin"
verdict=0
if cmp -s "$run/expected.bin" "$mem/flash.bin"; then
  echo "   the simulated board's flash holds $sample ($flash_size bytes compared)"
else
  first=$(cmp "$run/expected.bin" "$mem/flash.bin" 2> /dev/null | head -n 1 || true)
  echo "   the simulated board's flash does not hold $sample: ${first:-no flash file}"
  verdict=1
fi
if [ "$status" -ne 0 ]; then
  echo "   the program did not end by itself after the write (status $status)"
  verdict=1
fi
if [ "$verdict" -eq 0 ]; then
  echo "OK: the unattended run wrote the sample firmware into the board."
else
  echo "FAILED: see above (board log: $mem/boardsim.log)."
fi
exit "$verdict"
